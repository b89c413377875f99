// The fake web service: HTTPS on 127.0.0.1, routes from every module in routes/, a control path
// under "/__control/" and a realtime socket at "/socket.io/".
//   node server.js --cert CERT --key KEY [--port N]
// Prints "listening <port>" on its first line of output once it answers.

import { readFileSync, readdirSync } from "node:fs";
import { createServer } from "node:https";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { Server as SocketServer } from "socket.io";
import { Service } from "./lib/service.js";
import { registerControl } from "./lib/control.js";

const here = dirname(fileURLToPath(import.meta.url));

function argument(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const MAX_BODY = 64 * 1024 * 1024;

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on("data", (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY) {
        reject(new Error("body too large"));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on("end", () => resolve(Buffer.concat(chunks)));
    req.on("error", reject);
  });
}

function parseJson(buffer) {
  if (buffer.length === 0) return undefined;
  try {
    return JSON.parse(buffer.toString("utf8"));
  } catch {
    return undefined;
  }
}

function corsHeaders(req) {
  const origin = req.headers.origin;
  if (!origin) return {};
  return {
    "access-control-allow-origin": origin,
    "access-control-allow-credentials": "true",
    "access-control-allow-methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
    "access-control-allow-headers": req.headers["access-control-request-headers"] ?? "authorization, content-type",
    "access-control-expose-headers": "content-disposition",
    "access-control-max-age": "600",
    vary: "Origin",
  };
}

function makeResponse(req, raw) {
  const cors = corsHeaders(req);
  const res = {
    raw,
    sent: false,
    // The record of the request, once it is kept: it notes the status answered.
    record: null,
    send(status, body = "", headers = {}) {
      if (res.sent) return;
      res.sent = true;
      if (res.record) res.record.status = status;
      raw.writeHead(status, { ...cors, ...headers });
      raw.end(body);
    },
    json(status, value, headers = {}) {
      res.send(status, JSON.stringify(value), { "content-type": "application/json", ...headers });
    },
    empty(status = 204) {
      res.send(status, "");
    },
  };
  return res;
}

async function main() {
  const service = new Service();
  registerControl(service);
  const routeDir = join(here, "routes");
  const modules = readdirSync(routeDir)
    .filter((name) => name.endsWith(".js"))
    .sort();
  for (const name of modules) {
    const mod = await import(pathToFileURL(join(routeDir, name)).href);
    if (typeof mod.default !== "function") throw new Error(`routes/${name} has no default export`);
    await mod.default(service);
  }

  const server = createServer(
    { cert: readFileSync(argument("cert")), key: readFileSync(argument("key")) },
    async (rawReq, rawRes) => {
      const url = new URL(rawReq.url ?? "/", "https://fake.invalid");
      const method = (rawReq.method ?? "GET").toUpperCase();
      const res = makeResponse(rawReq, rawRes);
      if (url.pathname.startsWith("/socket.io/")) return; // socket.io answers these itself
      if (method === "OPTIONS") {
        res.send(204);
        return;
      }
      let rawBody;
      try {
        rawBody = await readBody(rawReq);
      } catch {
        res.json(413, { error: { message: "Request body too large" } });
        return;
      }
      const authorization = rawReq.headers.authorization ?? "";
      const req = {
        method,
        path: url.pathname,
        query: Object.fromEntries(url.searchParams),
        search: url.search,
        headers: rawReq.headers,
        rawBody,
        body: parseJson(rawBody),
        bearer: authorization.startsWith("Bearer ") ? authorization.slice(7) : null,
        params: {},
      };

      if (url.pathname.startsWith("/__control/")) {
        await service.handleControl(req, res);
        return;
      }

      res.record = {
        method,
        path: url.pathname.startsWith("/v1/") ? url.pathname.slice(3) : url.pathname,
        query: req.query,
        headers: { ...rawReq.headers },
        body: req.body === undefined ? (rawBody.length ? `<${rawBody.length} bytes>` : null) : req.body,
        at: Date.now(),
      };
      service.received.push(res.record);

      const fault = service.takeFault(method, url.pathname);
      if (fault) {
        if (fault.delayMs > 0) await new Promise((r) => setTimeout(r, fault.delayMs));
        if (fault.hold) await service.holdRequest(method, url.pathname);
        if (fault.reset) {
          rawReq.socket.destroy();
          return;
        }
        if (fault.nonJson) {
          res.send(fault.status ?? 200, "<html>not json</html>", { "content-type": "text/html", ...fault.headers });
          return;
        }
        if (fault.status !== null) {
          if (fault.body === undefined) res.send(fault.status, "", fault.headers);
          else res.json(fault.status, fault.body, fault.headers);
          return;
        }
        // A delay alone lets the request go on to its handler.
      }

      const { route, params, pathMatched } = service.match(method, url.pathname);
      if (!route) {
        res.json(pathMatched ? 405 : 404, { error: { message: "Not found", code: "not_found" } });
        return;
      }
      req.params = params;
      try {
        await route.handler(req, res, service);
        if (!res.sent) res.empty(204);
      } catch (e) {
        console.error(`fake service: ${method} ${url.pathname} failed:`, e);
        res.json(500, { error: { message: "Internal error in the fake service" } });
      }
    },
  );

  const io = new SocketServer(server, {
    path: "/socket.io/",
    transports: ["websocket"],
    cors: { origin: true, credentials: true },
  });
  io.use((socket, next) => {
    const token = socket.handshake.auth?.token;
    service.socketHandshakes.push({ token: typeof token === "string" ? token : null, at: Date.now() });
    const refusal = service.socketRefusals[0];
    if (refusal) {
      refusal.times -= 1;
      if (refusal.times <= 0) service.socketRefusals.shift();
      const error = new Error(refusal.message);
      if (refusal.data !== undefined) error.data = refusal.data;
      next(error);
      return;
    }
    const user = service.userForToken(token);
    if (!user) {
      const error = new Error("unauthorized: jwt expired or invalid");
      error.data = { code: "unauthorized" };
      next(error);
      return;
    }
    socket.data.userId = user.id;
    next();
  });
  service.io = io;

  const port = Number(argument("port", "0"));
  server.listen(port, "127.0.0.1", () => {
    console.log(`listening ${server.address().port}`);
  });
  const stop = () => {
    io.close();
    server.close();
    process.exit(0);
  };
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}

main().catch((e) => {
  console.error("fake service failed to start:", e);
  process.exit(1);
});
