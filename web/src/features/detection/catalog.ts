// The call applications the recording settings offer, the detection modes and their texts, and
// how one catalog entry's overrides read and are written.

export type DetectionMode = "off" | "ask" | "auto";

export interface MeetingSettings {
  mode: DetectionMode;
  endGraceMinutes: number;
  silenceStopMinutes: number;
  appOverrides: Record<string, DetectionMode>;
  firstRunNoticeShown: boolean;
}

export const DEFAULT_MEETING_SETTINGS: MeetingSettings = {
  mode: "ask",
  endGraceMinutes: 2,
  silenceStopMinutes: 5,
  appOverrides: {},
  firstRunNoticeShown: false,
};

export interface CatalogEntry {
  key: string;
  label: string;
  ids: readonly string[];
}

export const CALL_APP_CATALOG: readonly CatalogEntry[] = [
  { key: "zoom", label: "Zoom", ids: ["us.zoom.xos"] },
  { key: "teams", label: "Microsoft Teams", ids: ["com.microsoft.teams", "com.microsoft.teams2"] },
  { key: "facetime", label: "FaceTime", ids: ["com.apple.facetime"] },
  { key: "webex", label: "Webex", ids: ["cisco-systems.spark", "com.cisco.webexmeetingsapp", "com.webex.meetingmanager"] },
  { key: "goto", label: "GoTo", ids: ["com.logmein.gotomeeting", "com.logmein.goto"] },
  { key: "discord", label: "Discord", ids: ["com.hnc.discord", "com.hnc.discordptb", "com.hnc.discordcanary"] },
  { key: "slack", label: "Slack", ids: ["com.tinyspeck.slackmacgap"] },
  { key: "whatsapp", label: "WhatsApp", ids: ["net.whatsapp.whatsapp"] },
  { key: "telegram", label: "Telegram", ids: ["com.tdesktop.telegram", "ru.keepcoder.telegram"] },
  {
    key: "browsers",
    label: "Calls in a web browser",
    ids: [
      "com.google.chrome",
      "company.thebrowser",
      "net.imput.helium",
      "org.mozilla.firefox",
      "org.mozilla.nightly",
      "org.chromium.chromium",
      "com.openai.atlas",
      "com.microsoft.edgemac",
      "com.brave.browser",
      "com.operasoftware.opera",
      "com.vivaldi.vivaldi",
      "com.apple.safari",
      "com.apple.webkit.gpu",
    ],
  },
];

export const MODE_TEXTS: Record<DetectionMode, { label: string; short: string; explanation: string }> = {
  off: { label: "Off", short: "Only when you press Record", explanation: "Tev never looks for calls. Press Record to take notes." },
  ask: {
    label: "Ask",
    short: "Asks when a call starts",
    explanation: "When a call starts, a small tile at the top right of your screen offers to take notes. Nothing is recorded until you say so.",
  },
  auto: {
    label: "Automatic",
    short: "Takes notes on every call and tells you",
    explanation: "Tev starts recording as soon as a call starts and tells you when it does. It stops when the call ends.",
  },
};

export type EntryChoice = DetectionMode | "none" | "mixed";

/** What an entry's row shows: no override, the one mode all its overrides share, or mixed. */
export function entryChoice(entry: CatalogEntry, overrides: Record<string, DetectionMode>): EntryChoice {
  const modes = new Set(entry.ids.filter((id) => id in overrides).map((id) => overrides[id]));
  if (modes.size === 0) return "none";
  return modes.size === 1 ? [...modes][0] : "mixed";
}

/** The patch that sets every id of an entry to a mode, or removes them all (null). */
export function entryPatch(entry: CatalogEntry, mode: DetectionMode | null): Record<string, DetectionMode | null> {
  return Object.fromEntries(entry.ids.map((id) => [id, mode]));
}

export interface SettingsPatch {
  mode?: DetectionMode;
  endGraceMinutes?: number;
  silenceStopMinutes?: number;
  appOverrides?: Record<string, DetectionMode | null>;
}

/** A patch that turns on automatic recording anywhere asks for confirmation first. */
export function needsConfirmation(patch: SettingsPatch): boolean {
  return patch.mode === "auto" || Object.values(patch.appOverrides ?? {}).some((m) => m === "auto");
}

/** Automatic recording counts as on when the mode or any override is "auto". */
export function automaticIsOn(settings: MeetingSettings): boolean {
  return settings.mode === "auto" || Object.values(settings.appOverrides).some((m) => m === "auto");
}

function isMode(value: unknown): value is DetectionMode {
  return value === "off" || value === "ask" || value === "auto";
}

/** Reads the shell's settings; anything unreadable keeps its default. */
export function readMeetingSettings(value: unknown): MeetingSettings {
  const v = value !== null && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const overrides: Record<string, DetectionMode> = {};
  if (v.appOverrides !== null && typeof v.appOverrides === "object") {
    for (const [id, mode] of Object.entries(v.appOverrides as Record<string, unknown>)) if (isMode(mode)) overrides[id] = mode;
  }
  const whole = (x: unknown, fallback: number) => (typeof x === "number" && Number.isInteger(x) && x >= 0 ? x : fallback);
  return {
    mode: isMode(v.mode) ? v.mode : DEFAULT_MEETING_SETTINGS.mode,
    endGraceMinutes: whole(v.endGraceMinutes, DEFAULT_MEETING_SETTINGS.endGraceMinutes),
    silenceStopMinutes: whole(v.silenceStopMinutes, DEFAULT_MEETING_SETTINGS.silenceStopMinutes),
    appOverrides: overrides,
    firstRunNoticeShown: v.firstRunNoticeShown === true,
  };
}

/** "Call detected in Chrome" for a browser, else "Zoom call detected". */
export function detectionTitle(appName: string, browser: boolean): string {
  return browser ? `Call detected in ${appName}` : `${appName} call detected`;
}

export function neverText(appName: string, browser: boolean): string {
  return browser ? `Never for calls in ${appName}` : `Never for ${appName}`;
}

export function minutesText(minutes: number): string {
  return minutes === 1 ? "1 minute" : `${minutes} minutes`;
}
