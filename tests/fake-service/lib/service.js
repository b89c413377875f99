// The fake web service's core: routing, request records, scripted faults, tokens and the
// realtime socket. Route modules under routes/ receive one Service and register handlers on it.
// The helper API is documented in README.md; keep it stable, other areas' tests rely on it.

import { createHash, randomBytes, timingSafeEqual } from "node:crypto";

const API_PREFIX = "/v1";

function base64url(input) {
  return Buffer.from(input).toString("base64url");
}

/** An unsigned JSON web token: header and payload are real, the signature is a random tag. */
export function makeJwt(claims) {
  return [
    base64url(JSON.stringify({ alg: "HS256", typ: "JWT" })),
    base64url(JSON.stringify(claims)),
    randomBytes(16).toString("base64url"),
  ].join(".");
}

export function sha256Base64url(text) {
  return createHash("sha256").update(text).digest("base64url");
}

export function sameText(a, b) {
  const x = Buffer.from(String(a));
  const y = Buffer.from(String(b));
  return x.length === y.length && timingSafeEqual(x, y);
}

function compilePattern(pattern) {
  const names = [];
  const source = pattern
    .split("/")
    .map((part) => {
      if (part.startsWith(":")) {
        names.push(part.slice(1));
        return "([^/]+)";
      }
      return part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    })
    .join("/");
  return { regex: new RegExp(`^${source}$`), names };
}

/** A fault's path matches segment by segment; a segment "*" stands for any one segment (an id
 * the test cannot know in advance, such as a meeting made during the same upload). */
function faultPathMatches(pattern, path) {
  if (pattern === path) return true;
  if (!pattern.includes("*")) return false;
  const want = pattern.split("/");
  const got = path.split("/");
  return want.length === got.length && want.every((segment, i) => segment === "*" || segment === got[i]);
}

export class Service {
  constructor() {
    this.routes = [];
    this.resetHooks = [];
    this.io = null;
    this.reset();
  }

  /** Clears every record, fault, token and store; route modules add their own through onReset. */
  reset() {
    this.received = [];
    this.faults = [];
    // Requests a fault holds: they wait for the test to release them (a reset lets them go on).
    for (const request of this.held ?? []) request.release();
    this.held = [];
    this.socketRefusals = [];
    this.socketHandshakes = [];
    this.accessTokens = new Map(); // token -> { userId, exp }
    this.refreshTokens = new Map(); // token -> userId
    this.users = new Map(); // id -> profile
    this.store = { meetings: new Map() };
    for (const hook of this.resetHooks) hook(this);
  }

  onReset(hook) {
    this.resetHooks.push(hook);
    hook(this);
  }

  /**
   * Registers a handler for a method and a path under "/v1" (":name" matches one segment).
   * A second handler for the same method and pattern is an error, so two modules never
   * silently shadow each other.
   */
  route(method, pattern, handler) {
    this.rawRoute(method, API_PREFIX + pattern, handler);
  }

  /** Like route, for a full path outside "/v1" (pages the fake service shows a browser). */
  rawRoute(method, fullPattern, handler) {
    const upper = method.toUpperCase();
    if (this.routes.some((r) => r.method === upper && r.pattern === fullPattern)) {
      throw new Error(`fake service: ${upper} ${fullPattern} is registered twice`);
    }
    this.routes.push({ method: upper, pattern: fullPattern, handler, ...compilePattern(fullPattern) });
  }

  match(method, path) {
    let pathMatched = false;
    for (const r of this.routes) {
      const m = r.regex.exec(path);
      if (!m) continue;
      pathMatched = true;
      if (r.method !== method) continue;
      const params = {};
      r.names.forEach((name, i) => {
        params[name] = decodeURIComponent(m[i + 1]);
      });
      return { route: r, params };
    }
    return { route: null, pathMatched };
  }

  /** Appends a scripted fault; see README.md for its fields. */
  addFault(wanted) {
    const fault = {
      method: wanted.method ? String(wanted.method).toUpperCase() : null,
      path: String(wanted.path ?? ""),
      times: Number.isInteger(wanted.times) && wanted.times > 0 ? wanted.times : 1,
      status: Number.isInteger(wanted.status) ? wanted.status : null,
      body: wanted.body,
      delayMs: Number.isFinite(wanted.delay_ms) ? wanted.delay_ms : 0,
      reset: wanted.reset === true,
      nonJson: wanted.non_json === true,
      headers: wanted.headers && typeof wanted.headers === "object" ? wanted.headers : {},
      hold: wanted.hold === true,
    };
    if (!fault.path.startsWith("/")) throw new Error("a fault needs a path beginning with /");
    this.faults.push(fault);
    return fault;
  }

  /** Drops the faults still waiting for a path (and method), or all of them: the service is back. */
  clearFaults({ path, method } = {}) {
    const upper = method ? String(method).toUpperCase() : null;
    const before = this.faults.length;
    this.faults = this.faults.filter((f) => (path !== undefined && f.path !== path) || (upper !== null && f.method !== upper));
    return before - this.faults.length;
  }

  /** Waits until the test releases this request (held by a fault with `hold`). */
  holdRequest(method, path) {
    const bare = path.startsWith(API_PREFIX + "/") ? path.slice(API_PREFIX.length) : path;
    return new Promise((release) => this.held.push({ method, path: bare, release }));
  }

  /** Lets the held requests of a path (and method), or all of them, go on; answers how many. */
  releaseHeld({ path, method } = {}) {
    const upper = method ? String(method).toUpperCase() : null;
    const going = this.held.filter((h) => (path === undefined || faultPathMatches(path, h.path)) && (upper === null || h.method === upper));
    this.held = this.held.filter((h) => !going.includes(h));
    for (const request of going) request.release();
    return going.length;
  }

  /** Takes one use of the first fault for this request, if any. Paths are compared without "/v1". */
  takeFault(method, path) {
    const bare = path.startsWith(API_PREFIX + "/") ? path.slice(API_PREFIX.length) : path;
    const index = this.faults.findIndex(
      (f) => (f.method === null || f.method === method) && (faultPathMatches(f.path, bare) || faultPathMatches(f.path, path)),
    );
    if (index < 0) return null;
    const fault = this.faults[index];
    fault.times -= 1;
    if (fault.times <= 0) this.faults.splice(index, 1);
    return fault;
  }

  // -- Accounts and tokens -------------------------------------------------------------------

  /** Finds or creates the person with this e-mail address. */
  userByEmail(email) {
    for (const user of this.users.values()) if (user.email === email) return user;
    const id = `user-${this.users.size + 1}`;
    const user = {
      id,
      email,
      name: email.split("@")[0],
      first_name: email.split("@")[0],
      last_name: "",
      timezone: "UTC",
      profile_image_url: null,
      auth_providers: ["email"],
    };
    this.users.set(id, user);
    return user;
  }

  /** Mints a token pair for a person; the access token expires in expiresIn seconds. */
  issueTokens(userId, { expiresIn = 3600 } = {}) {
    const exp = Math.floor(Date.now() / 1000) + expiresIn;
    const access = makeJwt({ sub: userId, exp, iat: Math.floor(Date.now() / 1000), jti: randomBytes(8).toString("hex") });
    const refresh = randomBytes(24).toString("base64url");
    this.accessTokens.set(access, { userId, exp });
    this.refreshTokens.set(refresh, userId);
    return { access, refresh };
  }

  /** Gives a new pair for a stored refresh token (which is used up), or null. */
  rotateRefreshToken(refresh, options) {
    const userId = this.refreshTokens.get(refresh);
    if (userId === undefined) return null;
    this.refreshTokens.delete(refresh);
    return { userId, ...this.issueTokens(userId, options) };
  }

  /** The person an access token belongs to, or null for an unknown or expired token. */
  userForToken(token) {
    const entry = typeof token === "string" ? this.accessTokens.get(token) : undefined;
    if (!entry || entry.exp * 1000 <= Date.now()) return null;
    return this.users.get(entry.userId) ?? null;
  }

  /** Makes every access token unknown, so the next authorised request gets 401. */
  revokeAccessTokens() {
    this.accessTokens.clear();
  }

  /**
   * The id of the person a meeting record belongs to: who created it, or, for a record a test
   * seeded without naming one, "user-1", the first person the control path signs in.
   */
  ownerOf(record) {
    return typeof record.user_id === "string" ? record.user_id : "user-1";
  }

  /** The signed-in person of a request, or null after answering 401. */
  requireUser(req, res) {
    const user = this.userForToken(req.bearer);
    if (!user) {
      res.json(401, { error: { message: "Unauthorized", code: "unauthorized" } });
      return null;
    }
    return user;
  }

  // -- Realtime socket -----------------------------------------------------------------------

  /** Sends an event to every connected socket (or to one person's sockets). */
  emit(event, payload, userId) {
    if (!this.io) return 0;
    let count = 0;
    for (const socket of this.io.of("/").sockets.values()) {
      if (userId && socket.data.userId !== userId) continue;
      socket.emit(event, payload);
      count += 1;
    }
    return count;
  }
}
