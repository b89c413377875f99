// Notes and a title typed into a recording's draft that the shell has not taken: typed while its
// meeting was being created from the draft (the shell refuses changes then), or refused on the
// way. The fields keep them (lib/unsent) until they are taken; this module hands them on as the
// draft changes: back to the draft when a failed create opens it again, so the next create sends
// them, or to the meeting's own fields once it exists. A title the meeting refused becomes the
// meeting's kept title, offered on its page like a rename refused there, and superseded like one
// by any newer rename; a title typed before a rename the service took since is not sent.
import { draftBridge } from "../../lib/desktop";
import { errorNotice } from "../../lib/notices";
import { ApiError } from "../../lib/api/errors";
import {
  dropRecordingText,
  meetingDeleted,
  readRecordingText,
  readTitleDraft,
  readUserNotesDraft,
  recordingTextTypedAt,
  titleOwner,
  titleRenameSent,
  titleRenameTaken,
  titleSuperseded,
  unsentPerson,
  writeTitleDraft,
  writeUserNotesDraft,
  type RecordingField,
} from "../../lib/unsent";
import type { Draft } from "./draft";

/** Changes a meeting's own fields on the web service (the main window has a client; the dock none). */
export type MeetingUpdate = (meetingId: string, changes: { user_notes?: string; title?: string }) => Promise<unknown>;

const FIELDS: RecordingField[] = ["notes", "title"];
// Sends on their way, by session and field, so each kept text goes once at a time.
const sending = new Set<string>();
// Whether each session's draft was last seen taking changes.
const lastEditable = new Map<string, boolean>();
// What each session's meeting took from the kept text, by field. The shell's draft keeps what the
// create sent (it takes no change once the meeting exists), so the screens show this over it.
const delivered = new Map<string, Partial<Record<RecordingField, string>>>();

/** The draft with what its meeting took after it was made: the notes and title the meeting has. */
export function withDelivered(draft: Draft): Draft {
  const taken = delivered.get(draft.sessionId);
  if (!taken) return draft;
  return { ...draft, userNotes: taken.notes ?? draft.userNotes, title: taken.title ?? draft.title };
}

/**
 * The text "Your notes" opens with for refused notes: the kept text, or, when the section already
 * holds an open edit of its own, that edit with the words typed after the create's notes added.
 */
export function refusedNotesEdit(open: string | null, kept: string, sentWithCreate: string): string {
  if (open === null || open === kept || open.includes(kept)) return open ?? kept;
  const words = kept.startsWith(sentWithCreate) ? kept.slice(sentWithCreate.length) : `\n${kept}`;
  return open.endsWith(words) ? open : open + words;
}

/**
 * The draft of a recording whose upload is done, as far as its end tells: it went with the
 * recording to the meeting named, and the shell holds nothing of it any more.
 */
export function sentDraft(sessionId: string, meetingId: string): Draft {
  return { sessionId, startedAt: null, title: null, folderId: null, userNotes: "", calendarEvent: null, attachments: [], origin: null, editable: false, meetingId };
}

/** What the shell holds for the field, as the kept text is compared with it. */
function held(draft: Draft, field: RecordingField): string {
  return field === "notes" ? draft.userNotes : (draft.title ?? "");
}

/** The kept text as it would be stored (a title is trimmed by the shell and the service alike). */
function asSent(field: RecordingField, text: string): string {
  return field === "title" ? text.trim() : text;
}

function send(key: string, go: () => Promise<void>): void {
  if (sending.has(key)) return;
  sending.add(key);
  void go().finally(() => sending.delete(key));
}

/**
 * Hands on what is kept for the draft's session, given the draft as the shell now holds it.
 * `update` is absent where the page cannot reach the service: the notes then wait on this computer
 * for the meeting's page, which shows them as an open edit of "Your notes".
 */
export function deliverUnsent(draft: Draft, update: MeetingUpdate | null, taken?: (sessionId: string) => void): void {
  const id = draft.sessionId;
  const reopened = draft.editable && lastEditable.get(id) !== true;
  lastEditable.set(id, draft.editable);
  for (const field of FIELDS) {
    const kept = readRecordingText(id, field);
    if (kept === null) continue;
    const key = `${id}:${field}`;
    if (asSent(field, kept) === held(draft, field)) {
      if (!sending.has(key)) dropRecordingText(id, field, kept);
      continue;
    }
    if (draft.editable) {
      // Typed while the create was on its way, and that create failed: the draft takes it again
      // and the next create sends it. While the draft takes changes its fields send their own.
      if (!reopened) continue;
      send(key, () =>
        draftBridge.setDraft(field === "notes" ? { sessionId: id, userNotes: kept } : { sessionId: id, title: kept }).then(
          () => dropRecordingText(id, field, kept),
          () => {},
        ),
      );
      continue;
    }
    const meetingId = draft.meetingId;
    if (meetingId === null) continue; // the create is on its way: its answer decides where the text goes
    if (field === "title" && (asSent(field, kept) === "" || titleSuperseded(meetingId, recordingTextTypedAt(id, field)))) {
      dropRecordingText(id, field, kept);
      continue;
    }
    if (update === null) {
      // Handed on only once the meeting's page can find them on this computer: a storage that
      // refused them leaves them kept here, and the next change of the draft tries again.
      if (field === "notes" && writeUserNotesDraft(meetingId, { text: kept, refused: false })) {
        dropRecordingText(id, field, kept);
      }
      continue;
    }
    send(key, () => {
      const stamp = field === "title" ? titleRenameSent(meetingId) : 0;
      const person = unsentPerson();
      return update(meetingId, field === "notes" ? { user_notes: kept } : { title: asSent(field, kept) }).then(
        () => {
          if (field === "title") titleRenameTaken(titleOwner(person), meetingId, stamp);
          delivered.set(id, { ...delivered.get(id), [field]: asSent(field, kept) });
          dropRecordingText(id, field, kept);
          taken?.(id);
        },
        (error: unknown) => {
          if (field === "title") {
            if (unsentPerson() === person) refusedTitle(titleOwner(person), meetingId, kept, stamp, error);
            dropRecordingText(id, field, kept);
          } else {
            // The meeting's page shows them as its "Your notes", open, with the refusal; an edit
            // open there already keeps what it holds and gains the words.
            const open = readUserNotesDraft(meetingId)?.text ?? null;
            writeUserNotesDraft(meetingId, { text: refusedNotesEdit(open, kept, draft.userNotes), refused: true });
            dropRecordingText(id, field, kept);
            errorNotice("Couldn't save your notes", error, "draft-notes");
          }
        },
      );
    });
  }
}

/**
 * The meeting refused the recording's title: it is kept as the meeting's refused title, which its
 * page offers, unless the meeting is gone, was renamed since, or holds a newer kept title. A person
 * who signed out meanwhile keeps nothing.
 */
function refusedTitle(person: string, meetingId: string, kept: string, stamp: number, error: unknown): void {
  if (error instanceof ApiError && error.status === 404) meetingDeleted(person, meetingId);
  if (titleSuperseded(meetingId, stamp) || (readTitleDraft(person, meetingId)?.at ?? 0) > stamp) return;
  writeTitleDraft(person, meetingId, { text: asSent("title", kept), refused: true, at: stamp });
  errorNotice("Couldn't save the title", error);
}
