// Connections to outside services: the list, connecting through a provider page this fake serves
// itself, verifying a connection, disconnecting, and the options a connected app offers.
// Connections live in service.integrations (toolkit → record); other modules read it to know
// which apps are connected.
//
// Test-only helpers outside /v1 (never used by the product):
//   GET  /__fake-integrations/authorize?connection_id&return_to  the provider's page: connects
//        the app and sends the browser back to return_to + "/integrations/callback?toolkit=…"
//   POST /__fake-integrations/set   {connected?: [toolkit], pending?: bool, redirect_url?}:
//        which apps are connected, whether verification stays "pending", and an address the
//        next connect answers with in place of the provider page

import { randomUUID } from "node:crypto";

const TOOLKITS = {
  google_calendar: "Google Calendar",
  outlook_calendar: "Outlook Calendar",
  google_drive: "Google Drive",
  asana: "Asana",
  linear: "Linear",
  notion: "Notion",
  slack: "Slack",
};

const OPTIONS = {
  notion: { kind: "pages", options: [{ id: "p1", label: "Meeting notes" }, { id: "p2", label: "Team wiki" }, { id: "fail", label: "Archived page" }] },
  slack: { kind: "channels", options: [{ id: "c1", label: "#general" }, { id: "c2", label: "#sales" }] },
  google_drive: { kind: "folders", options: [{ id: "d1", label: "Meetings" }] },
  asana: { kind: "projects", options: [{ id: "a1", label: "Roadmap" }] },
  linear: { kind: "teams", options: [{ id: "l1", label: "Platform" }, { id: "l-fail", label: "Archived team" }] },
};

export default function register(service) {
  service.onReset((s) => {
    s.integrations = new Map(
      Object.entries(TOOLKITS).map(([toolkit, name]) => [
        toolkit,
        { toolkit, name, status: "disconnected", connected_account_id: null, connected_at: null },
      ]),
    );
    s.connect = (toolkit) =>
      Object.assign(s.integrations.get(toolkit), {
        status: "connected",
        connected_account_id: `acct-${toolkit}`,
        connected_at: new Date().toISOString(),
      });
    s.connect("google_calendar");
    s.connect("slack");
    s.pendingConnections = new Map(); // connection id -> toolkit
    s.integrationConfig = { pending: false, redirect_url: null };
  });

  const refuse = (res, status, message, code) => res.json(status, { error: { message, ...(code ? { code } : {}) } });

  service.route("GET", "/integrations", (req, res) => {
    if (!service.requireUser(req, res)) return;
    res.json(200, { integrations: [...service.integrations.values()] });
  });

  service.route("POST", "/integrations/:toolkit/connect", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const { toolkit } = req.params;
    if (!(toolkit in TOOLKITS)) return refuse(res, 404, "Unknown app", "toolkit_not_found");
    const platform = req.body?.platform;
    if (platform !== "desktop" && platform !== "web") return refuse(res, 400, "platform must be desktop or web");
    const connectionId = randomUUID();
    service.pendingConnections.set(connectionId, toolkit);
    const override = service.integrationConfig.redirect_url;
    service.integrationConfig.redirect_url = null;
    const returnTo = req.headers.origin ?? "";
    const redirect =
      override ??
      `https://${req.headers.host}/__fake-integrations/authorize?connection_id=${connectionId}&return_to=${encodeURIComponent(returnTo)}`;
    res.json(200, { redirect_url: redirect, connection_id: connectionId });
  });

  service.route("POST", "/integrations/connections/:id/verify", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const toolkit = service.pendingConnections.get(req.params.id);
    if (!toolkit) return refuse(res, 404, "Connection not found", "connection_not_found");
    if (service.integrationConfig.pending) return res.json(200, { toolkit, status: "pending" });
    const record = service.integrations.get(toolkit);
    res.json(200, { toolkit, status: record.status === "connected" ? "connected" : "failed" });
  });

  service.route("DELETE", "/integrations/:toolkit", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const record = service.integrations.get(req.params.toolkit);
    if (!record) return refuse(res, 404, "Unknown app", "toolkit_not_found");
    Object.assign(record, { status: "disconnected", connected_account_id: null, connected_at: null });
    res.empty(204);
  });

  service.route("GET", "/integrations/:toolkit/options", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const entry = OPTIONS[req.params.toolkit];
    if (!entry || entry.kind !== req.query.kind) return refuse(res, 400, "Unknown kind of option");
    const typed = (req.query.query ?? "").toLowerCase();
    res.json(200, { options: entry.options.filter((o) => o.label.toLowerCase().includes(typed)) });
  });

  // Exports of a meeting to a connected app. A destination named "fail" (or a Linear team with
  // the id "l-fail") makes the app refuse, so tests can see the failure texts.
  const exportTarget = (req, res, apps) => {
    if (!service.requireUser(req, res)) return null;
    const { meeting_id: meetingId, target, options } = req.body ?? {};
    if (typeof meetingId !== "string" || !apps.includes(target) || typeof options !== "object" || options === null) {
      refuse(res, 400, "meeting_id, target and options are required", "invalid_body");
      return null;
    }
    if (service.integrations.get(target)?.status !== "connected") {
      refuse(res, 409, `${TOOLKITS[target]} isn't connected`, "toolkit_not_connected");
      return null;
    }
    return { meetingId, target, destination: Object.values(options)[0] ?? null };
  };

  service.route("POST", "/integrations/exports/meeting-summary", (req, res) => {
    const got = exportTarget(req, res, ["notion", "slack", "google_drive"]);
    if (!got) return;
    if (got.destination === "fail") return res.json(200, { success: false, external_url: null, message: "That destination is archived" });
    res.json(200, { success: true, external_url: `https://${got.target}.example.com/${got.meetingId}`, message: null });
  });

  service.route("POST", "/integrations/exports/action-items", (req, res) => {
    const got = exportTarget(req, res, ["asana", "linear"]);
    if (!got) return;
    if (got.destination === "l-fail") return res.json(200, { success: false, created: [], failed: [{ title: "Draft the customer email", error: "Team not found" }] });
    res.json(200, {
      success: true,
      created: [
        { title: "Draft the customer email", external_url: `https://${got.target}.example.com/1` },
        { title: "Book the go/no-go call", external_url: `https://${got.target}.example.com/2` },
      ],
      failed: [{ title: "Publish support articles", error: "Already done" }],
    });
  });

  service.rawRoute("GET", "/__fake-integrations/authorize", (req, res) => {
    const toolkit = service.pendingConnections.get(req.query.connection_id ?? "");
    if (!toolkit) return res.send(400, "unknown connection", { "content-type": "text/plain" });
    service.connect(toolkit);
    const returnTo = req.query.return_to ?? "";
    if (!/^https?:\/\/[^/]+$/.test(returnTo)) return res.send(200, "Connected. You can close this window.", { "content-type": "text/plain" });
    res.send(302, "", { location: `${returnTo}/integrations/callback?toolkit=${toolkit}` });
  });

  service.rawRoute("POST", "/__fake-integrations/set", (req, res) => {
    const body = req.body ?? {};
    if (Array.isArray(body.connected)) {
      for (const record of service.integrations.values()) {
        Object.assign(record, { status: "disconnected", connected_account_id: null, connected_at: null });
      }
      for (const toolkit of body.connected) if (service.integrations.has(toolkit)) service.connect(toolkit);
    }
    if (typeof body.pending === "boolean") service.integrationConfig.pending = body.pending;
    if ("redirect_url" in body) service.integrationConfig.redirect_url = body.redirect_url;
    res.json(200, { integrations: [...service.integrations.values()] });
  });
}
