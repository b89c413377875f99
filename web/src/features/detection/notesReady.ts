// Whether to ask the shell for a "notes ready" notification when a meeting's summary is done.

export interface NotesReadyDeps {
  desktop: boolean;
  recentUploads(): readonly string[];
  hasFocus(): boolean;
  /** The person's settings on the service (a copy up to 60 s old will do). */
  alertsOn(): Promise<boolean>;
  cachedTitle(meetingId: string): string | null;
  notify(meetingId: string, title: string | null): Promise<unknown>;
}

/** Every failure on the way is ignored: a missed notification is better than a noisy one. */
export async function maybeNotifyNotesReady(meetingId: string, deps: NotesReadyDeps): Promise<boolean> {
  try {
    if (!deps.desktop || !deps.recentUploads().includes(meetingId) || deps.hasFocus()) return false;
    const on = await deps.alertsOn();
    if (!on || !deps.recentUploads().includes(meetingId) || deps.hasFocus()) return false;
    await deps.notify(meetingId, deps.cachedTitle(meetingId));
    return true;
  } catch {
    return false;
  }
}
