// Whether a plain browser runs on a desktop the Tev desktop app is made for (a Linux desktop, not a
// phone or tablet): only there do the pages offer to download the app and explain recording.

export interface BrowserInfo {
  platform?: string;
  /** The client-hints platform, where the browser reports one. */
  hintPlatform?: string;
  userAgent?: string;
  maxTouchPoints?: number;
}

export function offersDesktopApp(b: BrowserInfo): boolean {
  const platform = `${b.hintPlatform ?? ""} ${b.platform ?? ""}`;
  if (!/linux/i.test(platform)) return false;
  // Android reports a Linux platform too.
  if (/android/i.test(platform) || /android/i.test(b.userAgent ?? "")) return false;
  return (b.maxTouchPoints ?? 0) <= 1;
}

export function currentBrowser(): BrowserInfo {
  if (typeof navigator === "undefined") return {};
  const hints = (navigator as { userAgentData?: { platform?: unknown } }).userAgentData;
  return {
    platform: navigator.platform,
    hintPlatform: typeof hints?.platform === "string" ? hints.platform : undefined,
    userAgent: navigator.userAgent,
    maxTouchPoints: navigator.maxTouchPoints,
  };
}
