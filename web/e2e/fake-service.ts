// Starts the fake web service for the browser tests (unless the test environment already runs
// one) and talks to its control path.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { createHash, X509Certificate } from "node:crypto";
import { mkdtempSync, readFileSync } from "node:fs";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { connect } from "node:tls";

const serviceDir = resolve(__dirname, "../../tests/fake-service");

export interface FakeServiceInfo {
  url: string; // ends in "/v1"
  ca: string; // PEM text
  port: number;
  spki: string; // base64 SHA-256 of the server certificate's public key
}

export async function startFakeService(): Promise<{ info: Omit<FakeServiceInfo, "spki">; child: ChildProcess }> {
  const dir = mkdtempSync(join(tmpdir(), "tev-e2e-service-"));
  execFileSync(join(serviceDir, "certs.sh"), [dir]);
  const child = spawn(process.execPath, [join(serviceDir, "server.js"), "--cert", join(dir, "server.pem"), "--key", join(dir, "server.key")], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const port = await new Promise<number>((done, fail) => {
    let out = "";
    const timer = setTimeout(() => fail(new Error("the fake service did not start")), 15_000);
    child.stdout!.on("data", (chunk: Buffer) => {
      out += chunk.toString();
      const m = /^listening (\d+)$/m.exec(out);
      if (m) {
        clearTimeout(timer);
        done(Number(m[1]));
      }
    });
    child.on("exit", (code) => fail(new Error(`the fake service exited with ${code}`)));
  });
  child.stdout!.resume();
  return { info: { url: `https://127.0.0.1:${port}/v1`, ca: readFileSync(join(dir, "ca.pem"), "utf8"), port }, child };
}

/** Reads the server's certificate over a connection that checks it against the CA. */
export function serverKeyPin(port: number, ca: string): Promise<string> {
  return new Promise((done, fail) => {
    const socket = connect({ host: "127.0.0.1", port, ca, servername: "localhost" }, () => {
      const cert = socket.getPeerX509Certificate() as X509Certificate;
      const der = cert.publicKey.export({ type: "spki", format: "der" });
      socket.end();
      done(createHash("sha256").update(der).digest("base64"));
    });
    socket.on("error", fail);
  });
}

export class Control {
  constructor(private readonly info: FakeServiceInfo) {}

  private origin(): string {
    return this.info.url.replace(/\/v1$/, "");
  }

  call<T = any>(method: string, path: string, body?: unknown): Promise<T> {
    const url = new URL(this.origin() + path);
    return new Promise((done, fail) => {
      const req = request(
        url,
        { method, ca: this.info.ca, headers: body === undefined ? {} : { "content-type": "application/json" } },
        (res) => {
          let text = "";
          res.on("data", (c) => (text += c));
          res.on("end", () => {
            if ((res.statusCode ?? 500) >= 400) fail(new Error(`${method} ${path}: ${res.statusCode} ${text}`));
            else done(text ? JSON.parse(text) : undefined);
          });
        },
      );
      req.on("error", fail);
      req.end(body === undefined ? undefined : JSON.stringify(body));
    });
  }

  /** Calls a service path under /v1 as a client would (for tests acting as the shell). */
  api<T = any>(method: string, path: string, body?: unknown, token?: string): Promise<{ status: number; body: T; headers: Record<string, unknown> }> {
    const url = new URL(this.info.url + path);
    return new Promise((done, fail) => {
      const headers: Record<string, string> = {};
      if (body !== undefined) headers["content-type"] = "application/json";
      if (token) headers.authorization = `Bearer ${token}`;
      const req = request(url, { method, ca: this.info.ca, headers }, (res) => {
        let text = "";
        res.on("data", (c) => (text += c));
        res.on("end", () => {
          let parsed: unknown;
          try {
            parsed = text ? JSON.parse(text) : undefined;
          } catch {
            parsed = text;
          }
          done({ status: res.statusCode ?? 0, body: parsed as T, headers: res.headers });
        });
      });
      req.on("error", fail);
      req.end(body === undefined ? undefined : JSON.stringify(body));
    });
  }

  /** GET of an absolute address on the fake service (a page it shows a browser). */
  fetchAbsolute(address: string): Promise<{ status: number; headers: Record<string, unknown> }> {
    const target = new URL(address);
    const url = new URL(this.origin() + target.pathname + target.search);
    return new Promise((done, fail) => {
      const req = request(url, { method: "GET", ca: this.info.ca }, (res) => {
        res.resume();
        res.on("end", () => done({ status: res.statusCode ?? 0, headers: res.headers }));
      });
      req.on("error", fail);
      req.end();
    });
  }

  reset() {
    return this.call("POST", "/__control/reset");
  }
  fault(wanted: Record<string, unknown>) {
    return this.call("POST", "/__control/fault", wanted);
  }
  clearFaults(which: { path?: string; method?: string } = {}) {
    return this.call("POST", "/__control/fault/clear", which);
  }
  /** Lets requests held by a fault with `hold` go on. */
  release(which: { path?: string; method?: string } = {}) {
    return this.call<{ released: number }>("POST", "/__control/fault/release", which);
  }

  async requests(path?: string, method?: string): Promise<Array<{ method: string; path: string; query: Record<string, string>; headers: Record<string, string>; body: any; at: number }>> {
    const q = new URLSearchParams();
    if (path) q.set("path", path);
    if (method) q.set("method", method);
    return (await this.call("GET", `/__control/requests?${q}`)).requests;
  }
  emit(event: string, payload: unknown) {
    return this.call<{ delivered: number }>("POST", "/__control/socket/emit", { event, payload });
  }
  tokens(email = "person@example.com", expiresIn = 3600) {
    return this.call<{ access: string; refresh: string; user: Record<string, unknown> }>("POST", "/__control/tokens", { email, expires_in: expiresIn });
  }
  providerToken(email = "person@example.com") {
    return this.call<{ accessToken: string; refreshToken: string }>("POST", "/__control/provider-token", { email });
  }
  revokeAccessTokens() {
    return this.call("POST", "/__control/revoke-access-tokens");
  }
  meeting(record: Record<string, unknown>) {
    return this.call("POST", "/__control/meetings", record);
  }
  handshakes() {
    return this.call<{ handshakes: Array<{ token: string | null }>; connected: string[] }>("GET", "/__control/socket/handshakes");
  }
}
