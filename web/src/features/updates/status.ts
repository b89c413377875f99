// The updater status as the main page holds it: the shell's payload read defensively, the key
// under which "Not now" hides the card, and what the card says in each phase.

export const PHASES = ["none", "checking", "upToDate", "checkFailed", "available", "downloading", "installing", "failed"] as const;
export type UpdatePhase = (typeof PHASES)[number];

export interface UpdateStatus {
  phase: UpdatePhase;
  currentVersion: string | null;
  attention: number;
  version: string | null;
  downloaded: number;
  total: number | null;
  message: string | null;
  /** Who installs new versions: the app itself, or the package manager that installed it. */
  updatedBy: "self" | "packageManager";
}

const VERSION_PHASES: readonly UpdatePhase[] = ["available", "downloading", "installing", "failed"];

export const NO_UPDATE: UpdateStatus = {
  phase: "none",
  currentVersion: null,
  attention: 0,
  version: null,
  downloaded: 0,
  total: null,
  message: null,
  updatedBy: "self",
};

function nonBlank(value: unknown): string | null {
  return typeof value === "string" && value.trim() !== "" ? value : null;
}

function finiteNumber(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

export function normaliseUpdateStatus(payload: unknown): UpdateStatus {
  if (payload === null || typeof payload !== "object" || Array.isArray(payload)) return NO_UPDATE;
  const p = payload as Record<string, unknown>;
  const attention = finiteNumber(p.attention);
  const base: UpdateStatus = {
    ...NO_UPDATE,
    currentVersion: nonBlank(p.currentVersion),
    attention: attention !== null && attention >= 0 ? attention : 0,
    updatedBy: p.updatedBy === "packageManager" ? "packageManager" : "self",
  };
  let phase: UpdatePhase = PHASES.includes(p.phase as UpdatePhase) ? (p.phase as UpdatePhase) : "none";
  if (VERSION_PHASES.includes(phase)) {
    const version = nonBlank(p.version);
    if (version === null) return base;
    base.version = version;
  }
  base.phase = phase;
  if (phase === "downloading") {
    base.downloaded = finiteNumber(p.downloaded) ?? 0;
    base.total = finiteNumber(p.total);
  }
  if (phase === "failed" || phase === "checkFailed") base.message = typeof p.message === "string" ? p.message : null;
  return base;
}

/** The key "Not now" remembers; null in phases that cannot be dismissed. */
export function dismissalKey(status: UpdateStatus): string | null {
  if (!["available", "failed", "checkFailed", "upToDate"].includes(status.phase)) return null;
  return `${status.phase}:${status.version ?? ""}:${status.attention}`;
}

/** Whole percent of the download, or null when the size is unknown. */
export function downloadPercent(status: UpdateStatus): number | null {
  if (status.total === null || !(status.total > 0)) return null;
  return Math.min(100, Math.max(0, Math.floor((status.downloaded / status.total) * 100)));
}

/** What a copy installed by the package manager says instead of offering to install. */
export const PACKAGE_MANAGER_TEXT = "Your package manager updates this copy of Tev.";

export interface CardContent {
  title: string;
  detail: string;
  busy: boolean;
  versionLine: string | null;
  /** What a click does: install, check, or nothing. */
  action: "install" | "check" | null;
  actionName: string | null;
  /** 0..100, "pulse" while the size is unknown, or null without a progress bar. */
  progress: number | "pulse" | null;
}

export function cardContent(status: UpdateStatus, recording: boolean): CardContent {
  const versioned = VERSION_PHASES.includes(status.phase);
  const shownVersion = versioned ? status.version : status.currentVersion;
  const base = { versionLine: shownVersion ? `Version ${shownVersion}` : null, action: null, actionName: null, progress: null, busy: false };
  const retryText = (message: string | null) => `${message && message !== "" ? message : "Something went wrong."} Click to try again.`;
  const install = (): Pick<CardContent, "action" | "actionName"> =>
    recording || status.updatedBy === "packageManager"
      ? { action: null, actionName: null } : { action: "install", actionName: `Update Tev to version ${status.version} and restart` };
  switch (status.phase) {
    case "checking":
      return { ...base, title: "Checking for updates", detail: "One moment…", busy: true };
    case "upToDate":
      return { ...base, title: "Tev is up to date", detail: "You have the latest version" };
    case "checkFailed":
      return { ...base, title: "Couldn’t check for updates", detail: retryText(status.message), action: "check", actionName: "Check for updates again" };
    case "downloading": {
      const percent = downloadPercent(status);
      return {
        ...base,
        title: "Downloading Update",
        detail: percent === null ? "Starting…" : `${percent}% Completion`,
        busy: true,
        progress: percent ?? "pulse",
      };
    }
    case "installing":
      return { ...base, title: "Installing Update", detail: "Tev restarts in a moment", busy: true, progress: 100 };
    case "failed":
      return { ...base, title: "Update didn’t install", detail: retryText(status.message), ...install() };
    case "available":
      return {
        ...base,
        title: "Update available",
        detail:
          status.updatedBy === "packageManager"
            ? PACKAGE_MANAGER_TEXT
            : recording
              ? "Finish your recording to update"
              : "Click to update and restart",
        ...install(),
      };
    default:
      return { ...base, title: "", detail: "" };
  }
}
