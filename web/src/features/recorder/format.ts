// Formatting rules shared by every recorder view (main window and dock).

/** A meter level 0..1 from a dB value: silent at -60 dB or below, full at 0 dB. */
export function meterLevel(db: number): number {
  if (!Number.isFinite(db) || db <= -60) return 0;
  if (db >= 0) return 1;
  return (db + 60) / 60;
}

/** Whole seconds as "mm:ss", or "h:mm:ss" from one hour on. */
export function formatElapsed(seconds: number): string {
  const total = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const two = (n: number) => String(n).padStart(2, "0");
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

export function countdownText(secondsLeft: number): string {
  const left = Number.isFinite(secondsLeft) && secondsLeft > 0 ? Math.ceil(secondsLeft) : 0;
  return `Stops in ${left}s`;
}

export function autoStopReasonText(reason: string): string {
  return reason === "silence" ? "Tev hasn't heard anything for a while." : "This recording has run for two hours.";
}

export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

const BAR_WEIGHTS = [0.55, 1, 0.7] as const;

/**
 * Heights in whole pixels of the three meter bars: the level weighted per bar, then by 1.4,
 * kept between `min` and 1 of the full height; every bar at `min` when not recording.
 */
export function barHeights(level: number, full: number, min: number, recording: boolean): number[] {
  return BAR_WEIGHTS.map((w) => {
    const share = recording ? Math.min(1, Math.max(min, level * w * 1.4)) : min;
    return Math.round(share * full);
  });
}

/** The text of the notice offered for a session that did not finish or did not upload. */
export function recoveredNoticeText(session: {
  status: string;
  title?: string | null;
  durationSeconds?: number;
  lastError?: string | null;
}): string {
  const title = typeof session.title === "string" && session.title !== "" ? session.title : "Untitled";
  const head = `${title} · ${formatElapsed(session.durationSeconds ?? 0)}`;
  if (session.status === "interrupted") return `${head}. Tev closed before it finished.`;
  const error = typeof session.lastError === "string" ? session.lastError.trim() : "";
  return `${head}. It did not upload${error !== "" ? `: ${error}` : "."}`;
}

/**
 * The home screen's recording card: the note's title ("New Note" when none) and the recording's
 * state ("Paused", "Recording", or the call app's name when meeting detection started it).
 */
export function recordingCardText(r: { state: string; title?: string | null; appName?: string | null }): { title: string; state: string } {
  const title = typeof r.title === "string" && r.title.trim() !== "" ? r.title.trim() : "New Note";
  const state = r.state === "paused" ? "Paused" : r.appName ? r.appName : "Recording";
  return { title, state };
}
