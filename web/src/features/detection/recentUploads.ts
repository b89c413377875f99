// Meetings uploaded from this computer while the main window was open: the last 64, newest last.

export const RECENT_UPLOADS = 64;

export function withRecentUpload(list: readonly string[], meetingId: string): string[] {
  const next = list.filter((id) => id !== meetingId);
  next.push(meetingId);
  return next.length > RECENT_UPLOADS ? next.slice(next.length - RECENT_UPLOADS) : next;
}
