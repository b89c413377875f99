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
  notion: { kind: "pages", options: [{ id: "p1", label: "Meeting notes" }, { id: "p2", label: "Team wiki" }] },
  slack: { kind: "channels", options: [{ id: "c1", label: "#general" }, { id: "c2", label: "#sales" }] },
  google_drive: { kind: "folders", options: [{ id: "d1", label: "Meetings" }] },
  asana: { kind: "projects", options: [{ id: "a1", label: "Roadmap" }] },
  linear: { kind: "teams", options: [{ id: "l1", label: "Platform" }] },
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
