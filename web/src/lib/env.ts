// Build settings of the pages, fixed when the pages are built. None of them ends in "/".

function readSetting(name: string, raw: string | undefined): string {
  const value = (raw ?? "").trim().replace(/\/+$/, "");
  if (value === "") {
    console.warn(`Missing ${name}; API calls may fail until it is set.`);
  }
  return value;
}

let cached: { apiBaseUrl: string; socketUrl: string; publicWebUrl: string } | null = null;

/** A development build of the desktop app pointed at a test service sets this before the pages'
 * scripts run; the API and the realtime socket then both go there. */
function testServiceAddress(): string | null {
  if (typeof window === "undefined") return null;
  const value = (window as { __TEV_API_BASE_URL__?: unknown }).__TEV_API_BASE_URL__;
  return typeof value === "string" && value.trim() !== "" ? value.trim().replace(/\/+$/, "") : null;
}

function settings() {
  if (cached === null) {
    const testService = testServiceAddress();
    const apiBaseUrl =
      testService ?? readSetting("VITE_API_BASE_URL", import.meta.env.VITE_API_BASE_URL);
    const socketRaw = (import.meta.env.VITE_SOCKET_URL ?? "").trim();
    const socketUrl =
      testService ??
      (socketRaw === "" ? apiBaseUrl : readSetting("VITE_SOCKET_URL", socketRaw));
    const publicWebUrl = readSetting("VITE_PUBLIC_WEB_URL", import.meta.env.VITE_PUBLIC_WEB_URL);
    cached = { apiBaseUrl, socketUrl, publicWebUrl };
  }
  return cached;
}

export const MODE_NAME = "desktop";

export function apiBaseUrl(): string {
  return settings().apiBaseUrl;
}

export function socketUrl(): string {
  return settings().socketUrl;
}

export function publicWebUrl(): string {
  return settings().publicWebUrl;
}

/** The address of a service path: the API base, "/v1", then the path (given a leading "/"). */
export function apiUrl(path: string): string {
  const withSlash = path.startsWith("/") ? path : `/${path}`;
  return `${apiBaseUrl()}/v1${withSlash}`;
}
