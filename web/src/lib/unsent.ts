// What a person typed that the service (or, for a recording, the shell) does not hold yet: a
// meeting's notes or "Your notes", a recording's notes or title. Every editor keeps its unsent
// text here until it is taken, and reads it back when it comes again. The text is held in memory
// for this visit of the page and, as far as the storage takes it, on this computer too: a full or
// refused storage loses nothing on the same visit, and the editors say the text is kept on this
// computer only when it is.
import { currentWindowLabel } from "./desktop";
import { KEYS, isObject, readJson, removeItem, writeJson } from "./storage";

const memory = new Map<string, unknown>();
// The keys whose latest text the storage holds.
const onDisk = new Set<string>();

function read(key: string): unknown {
  if (memory.has(key)) return memory.get(key);
  const stored = readJson("local", key);
  if (stored === undefined) return undefined;
  memory.set(key, stored);
  onDisk.add(key);
  return stored;
}

/** Keeps the value; answers whether it is on this computer as well as in memory. */
function keep(key: string, value: unknown): boolean {
  memory.set(key, value);
  if (writeJson("local", key, value)) {
    onDisk.add(key);
    return true;
  }
  // An older text left in the storage would come back on the next visit in place of this one.
  onDisk.delete(key);
  removeItem("local", key);
  return false;
}

function drop(key: string): void {
  memory.delete(key);
  onDisk.delete(key);
  removeItem("local", key);
}

/** Forgets what this visit holds in memory, as a new visit of the page would (tests). */
export function forgetUnsentInMemory(): void {
  memory.clear();
  onDisk.clear();
}

// ---------------------------------------------------------------------------------------------
// A meeting's notes (the summary editor's text).

export interface NotesDraft {
  /** The version the text was made from. */
  base: string | null;
  /** The whole text as it would be saved. */
  summary: string;
  at: number;
}

const notesKey = (person: string, meetingId: string) => `${KEYS.notesDraftPrefix}${person}:${meetingId}`;

export function readNotesDraft(person: string, meetingId: string): NotesDraft | null {
  const value = read(notesKey(person, meetingId));
  if (!isObject(value) || typeof value.summary !== "string" || value.summary.trim() === "") return null;
  return {
    base: typeof value.base === "string" ? value.base : null,
    summary: value.summary,
    at: typeof value.at === "number" && Number.isFinite(value.at) ? value.at : 0,
  };
}

/** Answers whether the notes are on this computer (otherwise they last as long as this visit). */
export function writeNotesDraft(person: string, meetingId: string, draft: NotesDraft): boolean {
  return keep(notesKey(person, meetingId), draft);
}

export function removeNotesDraft(person: string, meetingId: string): void {
  drop(notesKey(person, meetingId));
}

export function notesDraftStored(person: string, meetingId: string): boolean {
  return onDisk.has(notesKey(person, meetingId));
}

// ---------------------------------------------------------------------------------------------
// A meeting's "Your notes": an edit left open, or one whose save was refused.

export interface UserNotesDraft {
  text: string;
  /** The service refused to save this text. */
  refused: boolean;
}

const userNotesKey = (meetingId: string) => `${KEYS.unsentPrefix}user_notes:${meetingId}`;

export function readUserNotesDraft(meetingId: string): UserNotesDraft | null {
  const value = read(userNotesKey(meetingId));
  if (!isObject(value) || typeof value.text !== "string") return null;
  return { text: value.text, refused: value.refused === true };
}

export function writeUserNotesDraft(meetingId: string, draft: UserNotesDraft): boolean {
  return keep(userNotesKey(meetingId), draft);
}

export function removeUserNotesDraft(meetingId: string): void {
  drop(userNotesKey(meetingId));
}

// ---------------------------------------------------------------------------------------------
// A recording's notes and title, typed while the shell could not take them (its meeting was being
// made from the recording) or before it answered. Each window (main page, dock) keeps what it
// typed: the other window follows the draft through the shell, not through this keeper.

export type RecordingField = "notes" | "title";

const recordingKey = (sessionId: string, field: RecordingField) => `${KEYS.unsentPrefix}recording:${currentWindowLabel()}:${sessionId}:${field}`;

export function readRecordingText(sessionId: string, field: RecordingField): string | null {
  const value = read(recordingKey(sessionId, field));
  return typeof value === "string" ? value : null;
}

export function keepRecordingText(sessionId: string, field: RecordingField, text: string): boolean {
  return keep(recordingKey(sessionId, field), text);
}

/** The shell or the service took the text: it goes, unless something newer was typed meanwhile. */
export function dropRecordingText(sessionId: string, field: RecordingField, taken?: string): void {
  if (taken !== undefined && readRecordingText(sessionId, field) !== taken) return;
  drop(recordingKey(sessionId, field));
}
