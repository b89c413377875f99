import { randomBytes } from "node:crypto";

// The control path: tests script the service's behaviour and read what it received.
// Every path here is outside "/v1" and is never recorded. See README.md.

export function registerControl(service) {
  const handlers = {
    "POST /__control/reset": (req, res) => {
      service.reset();
      res.json(200, { ok: true });
    },
    "POST /__control/fault": (req, res) => {
      try {
        service.addFault(req.body ?? {});
        res.json(200, { ok: true });
      } catch (e) {
        res.json(400, { error: { message: e.message } });
      }
    },
    "POST /__control/fault/clear": (req, res) => {
      res.json(200, { cleared: service.clearFaults(req.body ?? {}) });
    },
    "POST /__control/fault/release": (req, res) => {
      res.json(200, { released: service.releaseHeld(req.body ?? {}) });
    },
    "GET /__control/requests": (req, res) => {
      const { method, path } = req.query;
      const list = service.received.filter(
        (r) => (!method || r.method === method.toUpperCase()) && (!path || r.path === path),
      );
      res.json(200, { requests: list });
    },
    "POST /__control/socket/emit": (req, res) => {
      const { event, payload, userId } = req.body ?? {};
      if (typeof event !== "string") {
        res.json(400, { error: { message: "event is required" } });
        return;
      }
      res.json(200, { delivered: service.emit(event, payload, userId) });
    },
    "POST /__control/socket/disconnect": (req, res) => {
      let count = 0;
      for (const socket of service.io?.of("/").sockets.values() ?? []) {
        socket.disconnect(true);
        count += 1;
      }
      res.json(200, { disconnected: count });
    },
    "POST /__control/socket/refuse": (req, res) => {
      const { times = 1, message = "refused", data } = req.body ?? {};
      service.socketRefusals.push({ times, message, data });
      res.json(200, { ok: true });
    },
    "GET /__control/socket/handshakes": (req, res) => {
      const connected = [...(service.io?.of("/").sockets.values() ?? [])].map((s) => s.data.userId);
      res.json(200, { handshakes: service.socketHandshakes, connected });
    },
    "POST /__control/tokens": (req, res) => {
      const { email = "person@example.com", expires_in: expiresIn = 3600 } = req.body ?? {};
      const user = service.userByEmail(email);
      const pair = service.issueTokens(user.id, { expiresIn });
      res.json(200, { ...pair, user });
    },
    "POST /__control/provider-token": (req, res) => {
      // A provider's token as a reset link or a browser sign-in carries it.
      const { email = "person@example.com" } = req.body ?? {};
      const token = randomBytes(16).toString("base64url");
      service.providerTokens.set(token, email);
      res.json(200, { accessToken: token, refreshToken: "provider-refresh" });
    },
    "POST /__control/revoke-access-tokens": (req, res) => {
      service.revokeAccessTokens();
      res.json(200, { ok: true });
    },
    "POST /__control/meetings": (req, res) => {
      const meeting = req.body ?? {};
      if (typeof meeting.id !== "string") {
        res.json(400, { error: { message: "id is required" } });
        return;
      }
      const previous = service.store.meetings.get(meeting.id) ?? {};
      service.store.meetings.set(meeting.id, { ...previous, ...meeting });
      res.json(200, { meeting: service.store.meetings.get(meeting.id) });
    },
  };

  service.handleControl = async (req, res) => {
    const handler = handlers[`${req.method} ${req.path}`];
    if (!handler) {
      res.json(404, { error: { message: `no control path ${req.method} ${req.path}` } });
      return;
    }
    await handler(req, res);
  };
}
