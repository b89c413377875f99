// The draft of the active recording as the pages read it from the shell.

export interface Attachment {
  id: string;
  name: string;
  sizeBytes: number;
  contentType: string;
}

export interface CalendarEvent {
  provider: string;
  id: string;
  title?: unknown;
  start?: unknown;
  [key: string]: unknown;
}

export interface Draft {
  sessionId: string;
  startedAt: string | null;
  title: string | null;
  folderId: string | null;
  userNotes: string;
  calendarEvent: CalendarEvent | null;
  attachments: Attachment[];
  origin: string | null;
  /** False once the draft went with the recording: changes would be refused, so none are offered. */
  editable: boolean;
  /** The meeting made from the recording, whose page now holds its notes. */
  meetingId: string | null;
}

const text = (v: unknown): string | null => (typeof v === "string" ? v : null);

export function readDraft(value: unknown): Draft | null {
  if (value === null || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  const sessionId = text(v.sessionId);
  if (sessionId === null || sessionId === "") return null;
  const event = v.calendarEvent;
  return {
    sessionId,
    startedAt: text(v.startedAt),
    title: text(v.title),
    folderId: text(v.folderId),
    userNotes: text(v.userNotes) ?? "",
    calendarEvent: event !== null && typeof event === "object" && !Array.isArray(event) ? (event as CalendarEvent) : null,
    attachments: Array.isArray(v.attachments)
      ? v.attachments.flatMap((a) => {
          if (a === null || typeof a !== "object") return [];
          const r = a as Record<string, unknown>;
          if (typeof r.id !== "string" || typeof r.name !== "string") return [];
          return [{ id: r.id, name: r.name, sizeBytes: typeof r.sizeBytes === "number" ? r.sizeBytes : 0, contentType: text(r.contentType) ?? "" }];
        })
      : [],
    origin: text(v.origin),
    editable: v.editable !== false,
    meetingId: text(v.meetingId),
  };
}
