// Addresses from outside the page: the service's links and the sign-in redirect target.

/** The address when it is an absolute http(s) address, else null. */
export function httpUrl(value: unknown): string | null {
  if (typeof value !== "string" || value.trim() === "") return null;
  try {
    const url = new URL(value.trim());
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}

/**
 * A redirect target is followed only when it is a path of this app: one leading "/", not "//"
 * (another host) and no backslash (which browsers read as "/").
 */
export function appPath(target: unknown): string | null {
  if (typeof target !== "string" || !target.startsWith("/") || target.startsWith("//")) return null;
  if (target.includes("\\") || /[\u0000-\u001f]/.test(target)) return null;
  return target;
}

/**
 * Opens an outside address in a new browser window: in desktop mode the shell hands it to the
 * system's browser. Anything but http(s) is refused.
 */
export function openExternal(value: unknown): boolean {
  const url = httpUrl(value);
  if (url === null) return false;
  window.open(url, "_blank", "noopener,noreferrer");
  return true;
}

/** Sends this window to an outside address (a provider's sign-in page); only http(s). */
export function assignExternal(value: unknown): boolean {
  const url = httpUrl(value);
  if (url === null) return false;
  window.location.assign(url);
  return true;
}

const LOOPBACK = new Set(["127.0.0.1", "localhost", "[::1]"]);

/**
 * An address the page sends files to or hands to the person as an export's result: https only;
 * plain http is accepted only by a development build, and only for this machine.
 */
export function secureUrl(value: unknown, development: boolean = import.meta.env.DEV): string | null {
  const url = httpUrl(value);
  if (url === null) return null;
  const parsed = new URL(url);
  if (parsed.protocol === "https:") return url;
  return development && LOOPBACK.has(parsed.hostname) ? url : null;
}
