// The calendar integration's events of the connected calendars, read by the desktop shell's
// calendar command.

export default function register(service) {
  service.route("GET", "/integrations/calendar/events", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const { provider, time_min: timeMin, time_max: timeMax } = req.query;
    if (provider !== "all" || !timeMin || !timeMax) {
      res.json(400, { error: { message: "provider, time_min and time_max are required", code: "invalid_query" } });
      return;
    }
    const start = new Date(timeMin);
    const hour = 60 * 60 * 1000;
    res.json(200, {
      events: [
        {
          provider: "google",
          id: "evt-standup",
          title: "Stand-up",
          start: new Date(start.getTime() + 9 * hour).toISOString(),
          end: new Date(start.getTime() + 9.25 * hour).toISOString(),
          attendees: [{ email: user.email }],
        },
        {
          provider: "microsoft",
          id: "evt-review",
          title: "Design review",
          start: new Date(start.getTime() + 14 * hour).toISOString(),
          end: new Date(start.getTime() + 15 * hour).toISOString(),
          attendees: [],
        },
      ],
    });
  });
}
