// The person's account and settings: name and chosen time zone, profile photo (through the fake
// storage service of routes/meetings.js), account deletion, service-side settings, transcription
// settings with the word dictionary, API keys (at most 10) and the data export, which moves from
// queued to running to ready as time passes.
//
// Test-only helper outside /v1 (never used by the product):
//   POST /__fake-settings/set  {settings?, transcription?, api_keys?, export?, export_steps_ms?}:
//        replaces stored values; `export` null forgets the export; `export_steps_ms` [queued,
//        running] sets how long a new export stays in each state

import { randomBytes, randomUUID } from "node:crypto";
import { issueUploadUrl } from "../lib/storage.js";

const SCOPES = ["meetings:read", "action_items:read", "action_items:write", "templates:read", "recaps:read"];
const SETTINGS_TYPES = {
  auto_summarize: "boolean",
  email_summaries: "boolean",
  calendar_matching: "boolean",
  notes_ready_alerts: "boolean",
  sync_over_wifi_only: "boolean",
  summary_model: "string",
  user_profile: "string",
  daily_recap_enabled: "boolean",
  daily_recap_delivery_hour: "number",
};

function defaultSettings() {
  return {
    auto_summarize: true,
    email_summaries: false,
    calendar_matching: true,
    notes_ready_alerts: true,
    sync_over_wifi_only: false,
    summary_model: "default",
    user_profile: "",
    daily_recap_enabled: true,
    daily_recap_delivery_hour: 20,
  };
}

const DAY = 86_400_000;

export default function register(service) {
  service.onReset((s) => {
    const now = Date.now();
    s.userSettings = defaultSettings();
    s.transcription = { default_language_code: null, custom_vocabulary: ["Tevlumen", "Acme Corp"] };
    s.apiKeys = [
      {
        id: "key-cursor",
        name: "Cursor on my laptop",
        prefix: "tev_8fJ2",
        scopes: ["meetings:read", "action_items:read"],
        created_at: new Date(now - 40 * DAY).toISOString(),
        last_used_at: new Date(now - 2 * DAY).toISOString(),
      },
    ];
    s.dataExport = null;
    s.exportsToday = 0;
    s.exportSteps = [2_000, 3_000];
    s.deletedUsers = new Set();
  });

  const refuse = (res, status, message, code, extra = {}) => res.json(status, { error: { message, ...(code ? { code } : {}), ...extra } });

  // -- Profile ------------------------------------------------------------------------------

  service.route("PUT", "/users/me", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const body = req.body ?? {};
    if ("timezone" in body) {
      try {
        new Intl.DateTimeFormat("en-US", { timeZone: body.timezone });
      } catch {
        return refuse(res, 422, "Unknown timezone.", "validation_error");
      }
      user.timezone = body.timezone;
      user.timezone_source = body.timezone_source ?? "manual";
    }
    for (const key of ["first_name", "last_name"]) {
      if (!(key in body)) continue;
      if (typeof body[key] !== "string" || body[key].length > 50) return refuse(res, 422, "Names are at most 50 characters.", "validation_error");
      user[key] = body[key];
    }
    user.name = [user.first_name, user.last_name].filter(Boolean).join(" ");
    res.json(200, { user });
  });

  service.route("POST", "/users/me/photo", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const { contentType, size } = req.body ?? {};
    if (!["image/jpeg", "image/png", "image/webp"].includes(contentType)) return refuse(res, 415, "Unsupported image type", "photo_type_not_allowed");
    if (!Number.isInteger(size) || size > 5_242_880) return refuse(res, 413, "Photo too large", "photo_too_large");
    const path = `avatars/${user.id}/${randomUUID()}`;
    res.json(200, { uploadUrl: issueUploadUrl(service, req, path, contentType), path });
  });

  service.route("POST", "/users/me/photo/complete", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    const path = req.body?.path;
    if (typeof path !== "string" || !service.storage?.has(path)) return refuse(res, 400, "The photo was not uploaded.", "photo_not_uploaded");
    user.profile_image_url = `https://${req.headers.host}/__storage/${encodeURIComponent(path)}`;
    res.json(200, { profile_image_url: user.profile_image_url });
  });

  service.route("DELETE", "/users/me/photo", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    user.profile_image_url = null;
    res.empty(204);
  });

  service.route("DELETE", "/users/delete-profile", (req, res) => {
    const user = service.requireUser(req, res);
    if (!user) return;
    service.deletedUsers.add(user.id);
    service.users.delete(user.id);
    res.empty(204);
  });

  // -- Settings ------------------------------------------------------------------------------

  service.route("GET", "/users/me/settings", (req, res) => {
    if (service.requireUser(req, res)) res.json(200, { settings: service.userSettings });
  });

  service.route("PUT", "/users/me/settings", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const body = req.body ?? {};
    for (const [key, value] of Object.entries(body)) {
      if (!(key in SETTINGS_TYPES) || typeof value !== SETTINGS_TYPES[key]) return refuse(res, 422, `Invalid setting ${key}`, "validation_error");
      if (key === "summary_model" && !["default", "quality", "fast"].includes(value)) return refuse(res, 422, "Unknown model", "validation_error");
      if (key === "daily_recap_delivery_hour" && !(Number.isInteger(value) && value >= 0 && value <= 23)) {
        return refuse(res, 422, "Hour must be 0 to 23", "validation_error");
      }
    }
    Object.assign(service.userSettings, body);
    res.json(200, { settings: service.userSettings });
  });

  service.route("GET", "/users/me/transcription-settings", (req, res) => {
    if (service.requireUser(req, res)) res.json(200, { settings: service.transcription, rejected: [] });
  });

  service.route("PUT", "/users/me/transcription-settings", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const body = req.body ?? {};
    const rejected = [];
    const kept = [];
    if (Array.isArray(body.custom_vocabulary)) {
      for (const term of body.custom_vocabulary) {
        const text = String(term).trim();
        if (text === "") rejected.push({ term: String(term), reason: "empty" });
        else if (text.split(/\s+/).length > 6) rejected.push({ term: text, reason: "too-many-words" });
        else if (text.length > 100) rejected.push({ term: text, reason: "too-long" });
        else kept.push(text);
      }
      service.transcription.custom_vocabulary = kept;
    }
    if ("default_language_code" in body) service.transcription.default_language_code = body.default_language_code;
    res.json(200, { settings: service.transcription, rejected });
  });

  // -- API keys ------------------------------------------------------------------------------

  service.route("GET", "/users/me/api-keys", (req, res) => {
    if (service.requireUser(req, res)) res.json(200, { api_keys: service.apiKeys });
  });

  service.route("POST", "/users/me/api-keys", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const name = typeof req.body?.name === "string" ? req.body.name.trim() : "";
    const scopes = req.body?.scopes ?? ["meetings:read"];
    if (name === "" || name.length > 60) return refuse(res, 422, "A key needs a name of at most 60 characters.", "validation_error");
    if (!Array.isArray(scopes) || scopes.length === 0 || scopes.some((s) => !SCOPES.includes(s))) {
      return refuse(res, 422, "Unknown permission.", "validation_error");
    }
    if (service.apiKeys.length >= 10) return refuse(res, 409, "You already have 10 API keys.", "api_key_limit_reached");
    const secret = `tev_${randomBytes(24).toString("base64url")}`;
    const record = { id: randomUUID(), name, prefix: secret.slice(0, 8), scopes, created_at: new Date().toISOString(), last_used_at: null };
    service.apiKeys.push(record);
    res.json(201, { key: secret, api_key: record });
  });

  service.route("DELETE", "/users/me/api-keys/:id", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const before = service.apiKeys.length;
    service.apiKeys = service.apiKeys.filter((k) => k.id !== req.params.id);
    if (service.apiKeys.length === before) return refuse(res, 404, "Key not found", "api_key_not_found");
    res.empty(204);
  });

  // -- Data export ---------------------------------------------------------------------------

  /** The export as it stands now: its state follows the time since it was started. */
  function current(req) {
    const e = service.dataExport;
    if (!e || e.fixed) return e;
    const age = Date.now() - Date.parse(e.created_at);
    const [queued, running] = service.exportSteps;
    if (age < queued) e.status = "queued";
    else if (age < queued + running) e.status = "running";
    else if (e.status !== "ready") {
      e.status = "ready";
      e.completed_at = new Date().toISOString();
      e.size_bytes = 4_718_592;
      e.expires_at = new Date(Date.now() + 7 * DAY).toISOString();
      e.download_url = `https://${req.headers.host}/__storage/${encodeURIComponent(`exports/${e.id}.zip`)}?signature=${randomBytes(8).toString("base64url")}`;
      service.storage?.set(`exports/${e.id}.zip`, Buffer.from("PK fake export"));
    }
    return e;
  }

  service.route("GET", "/users/me/export", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const e = current(req);
    if (!e) return refuse(res, 404, "No export yet", "export_not_found");
    res.json(200, { export: e });
  });

  service.route("POST", "/users/me/export", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const e = current(req);
    if (e && (e.status === "queued" || e.status === "running")) {
      return refuse(res, 409, "An export is already running.", "export_in_progress", { export_id: e.id });
    }
    if (service.exportsToday >= 3) return refuse(res, 429, "Export limit reached", "rate_limited");
    service.exportsToday += 1;
    service.dataExport = {
      id: randomUUID(),
      status: "queued",
      size_bytes: null,
      created_at: new Date().toISOString(),
      completed_at: null,
      expires_at: null,
      download_url: null,
      error: null,
    };
    res.json(202, { export: service.dataExport });
  });

  service.route("GET", "/users/me/export/:id", (req, res) => {
    if (!service.requireUser(req, res)) return;
    const e = current(req);
    if (!e || e.id !== req.params.id) return refuse(res, 404, "Export not found", "export_not_found");
    res.json(200, { export: e });
  });

  service.rawRoute("POST", "/__fake-settings/set", (req, res) => {
    const body = req.body ?? {};
    if (body.settings) Object.assign(service.userSettings, body.settings);
    if (body.transcription) Object.assign(service.transcription, body.transcription);
    if (Array.isArray(body.api_keys)) service.apiKeys = body.api_keys;
    if ("export" in body) service.dataExport = body.export === null ? null : { fixed: true, ...body.export };
    if (Array.isArray(body.export_steps_ms)) service.exportSteps = body.export_steps_ms;
    res.json(200, { ok: true });
  });
}
