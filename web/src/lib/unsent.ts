// What a person typed that the service (or, for a recording, the shell) does not hold yet: a
// meeting's notes or "Your notes", a recording's notes or title. Every editor keeps its unsent
// text here until it is taken, and reads it back when it comes again. The text is held in memory
// for this visit of the page and, as far as the storage takes it, on this computer too: a full or
// refused storage loses nothing on the same visit, and the editors say the text is kept on this
// computer only when it is.
import { currentWindowLabel } from "./desktop";
import { KEYS, isObject, readJson, removeItem, storedKeys, writeJson } from "./storage";

const memory = new Map<string, unknown>();
// The keys whose latest text the storage holds.
const onDisk = new Set<string>();
// Editors on screen that show kept text as it changes, whoever changed it.
const listeners = new Set<() => void>();

function changed(): void {
  for (const listener of [...listeners]) listener();
}

/** Calls `listener` after every change of what is kept; answers the function that stops it. */
export function subscribeUnsent(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

// Whose text this window keeps: every text is keyed by the person who typed it, so another account
// on this computer is never offered it. The dock reaches no account: its recording texts are kept
// without a person, and the main window's reads take them for the person signed in there.
let owner: string | null = null;
const personListeners = new Set<() => void>();

/** Sets the person signed in to this window (null when none); the keeper's readers are told. */
export function setUnsentPerson(next: string | null): void {
  if (next === owner) return;
  owner = next;
  personListeners.forEach((listener) => listener());
}

export function unsentPerson(): string | null {
  return owner;
}

export function subscribeUnsentPerson(listener: () => void): () => void {
  personListeners.add(listener);
  return () => personListeners.delete(listener);
}

/**
 * The key of a text of the current person, and the key it had without a person: written by the
 * dock, or by this page before texts were kept per person. The first read for a person takes that
 * older entry over.
 */
function personal(what: string): { key: string; unowned: string } {
  const unowned = `${KEYS.unsentPrefix}${what}`;
  return { key: owner === null ? unowned : `${KEYS.unsentPrefix}${owner}:${what}`, unowned };
}

function readKey(key: string): unknown {
  if (memory.has(key)) return memory.get(key);
  const stored = readJson("local", key);
  if (stored === undefined) return undefined;
  memory.set(key, stored);
  onDisk.add(key);
  return stored;
}

function read(key: string | { key: string; unowned: string }): unknown {
  if (typeof key === "string") return readKey(key);
  const own = readKey(key.key);
  if (own !== undefined || key.unowned === key.key) return own;
  const unowned = readKey(key.unowned);
  if (unowned === undefined) return undefined;
  // Moved only once the person's own key holds it: a storage that refuses the write keeps the
  // older entry for the next visit.
  if (keep(key.key, unowned)) drop(key.unowned);
  return unowned;
}

/** Keeps the value; answers whether it is on this computer as well as in memory. */
function keep(key: string, value: unknown): boolean {
  memory.set(key, value);
  let stored = true;
  if (writeJson("local", key, value)) {
    onDisk.add(key);
  } else {
    // An older text left in the storage would come back on the next visit in place of this one.
    onDisk.delete(key);
    removeItem("local", key);
    stored = false;
  }
  changed();
  return stored;
}

function drop(key: string): void {
  const had = memory.has(key) || onDisk.has(key);
  memory.delete(key);
  onDisk.delete(key);
  removeItem("local", key);
  if (had) changed();
}

/** Forgets what this visit holds in memory, as a new visit of the page would (tests). */
export function forgetUnsentInMemory(): void {
  memory.clear();
  onDisk.clear();
  titleSentAt.clear();
  titleTakenAt.clear();
  deletedMeetings.clear();
  recordingTypedAt.clear();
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

const userNotesKey = (meetingId: string) => personal(`user_notes:${meetingId}`);

export function readUserNotesDraft(meetingId: string): UserNotesDraft | null {
  const value = read(userNotesKey(meetingId));
  if (!isObject(value) || typeof value.text !== "string") return null;
  return { text: value.text, refused: value.refused === true };
}

export function writeUserNotesDraft(meetingId: string, draft: UserNotesDraft): boolean {
  return keep(userNotesKey(meetingId).key, draft);
}

export function removeUserNotesDraft(meetingId: string): void {
  const { key, unowned } = userNotesKey(meetingId);
  drop(key);
  drop(unowned);
}

// ---------------------------------------------------------------------------------------------
// A meeting's title, typed on its page: kept from the moment it is sent until the service has it,
// and marked refused when the service refused it.

export interface TitleDraft {
  text: string;
  /** The service refused to save this title. */
  refused: boolean;
  /** When it was sent (`titleStamp`); 0 for a title kept before the time was kept with it. */
  at: number;
}

// Keyed as the person's other texts are, so that their sign-out or deleted account takes it too.
const titleKey = (person: string, meetingId: string) => `${KEYS.unsentPrefix}${person}:title:${meetingId}`;

export function readTitleDraft(person: string, meetingId: string): TitleDraft | null {
  const value = read(titleKey(person, meetingId));
  if (!isObject(value) || typeof value.text !== "string") return null;
  return { text: value.text, refused: value.refused === true, at: typeof value.at === "number" && Number.isFinite(value.at) ? value.at : 0 };
}

/** Answers whether the title is on this computer (otherwise it lasts as long as this visit). */
export function writeTitleDraft(person: string, meetingId: string, draft: TitleDraft): boolean {
  return keep(titleKey(person, meetingId), draft);
}

export function removeTitleDraft(person: string, meetingId: string): void {
  drop(titleKey(person, meetingId));
}

/** Whose title drafts the window keeps: the person signed in, or "me" while none is known. */
export const titleOwner = (person: string | null) => person ?? "me";

// Renames of a meeting's title from every screen of this window (its page, a row's "Edit title", a
// recording's title handed on): a kept title is superseded by any newer rename the service took,
// and by the meeting's deletion. Stamps are times, so that a title kept on an earlier visit is
// older than every rename of this one.
let lastStamp = 0;
const titleSentAt = new Map<string, number>();
const titleTakenAt = new Map<string, number>();
const deletedMeetings = new Set<string>();

/** A stamp of now, later than every one before it. */
export function titleStamp(): number {
  lastStamp = Math.max(Date.now(), lastStamp + 1);
  return lastStamp;
}

/** A rename of the meeting is on its way; answers its stamp. */
export function titleRenameSent(meetingId: string): number {
  const stamp = titleStamp();
  titleSentAt.set(meetingId, stamp);
  return stamp;
}

/** Whether a rename of the meeting was sent after the one stamped `stamp`. */
export function newerRenameSent(meetingId: string, stamp: number): boolean {
  return (titleSentAt.get(meetingId) ?? 0) > stamp;
}

/** The service took the rename stamped `stamp`: a title kept from before it is superseded. */
export function titleRenameTaken(person: string, meetingId: string, stamp: number): void {
  if (stamp > (titleTakenAt.get(meetingId) ?? 0)) titleTakenAt.set(meetingId, stamp);
  const kept = readTitleDraft(person, meetingId);
  if (kept !== null && kept.at <= stamp) removeTitleDraft(person, meetingId);
}

/** Whether a title of the meeting from the time `stamp` is superseded: renamed since, or deleted. */
export function titleSuperseded(meetingId: string, stamp: number): boolean {
  return deletedMeetings.has(meetingId) || (titleTakenAt.get(meetingId) ?? 0) > stamp;
}

/** The meeting is gone: no title is kept for it any more. */
export function meetingDeleted(person: string, meetingId: string): void {
  deletedMeetings.add(meetingId);
  removeTitleDraft(person, meetingId);
}

// ---------------------------------------------------------------------------------------------
// A recording's notes and title, typed while the shell could not take them (its meeting was being
// made from the recording) or before it answered. Each window (main page, dock) keeps what it
// typed: the other window follows the draft through the shell, not through this keeper.

export type RecordingField = "notes" | "title";

const recordingKey = (sessionId: string, field: RecordingField) => personal(`recording:${currentWindowLabel()}:${sessionId}:${field}`);
// When each text was last typed on this visit (`titleStamp`), by session and field.
const recordingTypedAt = new Map<string, number>();

export function readRecordingText(sessionId: string, field: RecordingField): string | null {
  const value = read(recordingKey(sessionId, field));
  return typeof value === "string" ? value : null;
}

export function keepRecordingText(sessionId: string, field: RecordingField, text: string): boolean {
  recordingTypedAt.set(`${sessionId}:${field}`, titleStamp());
  return keep(recordingKey(sessionId, field).key, text);
}

/** When the kept text was typed: its stamp on this visit, 0 when an earlier visit kept it. */
export function recordingTextTypedAt(sessionId: string, field: RecordingField): number {
  return recordingTypedAt.get(`${sessionId}:${field}`) ?? 0;
}

/** The shell or the service took the text: it goes, unless something newer was typed meanwhile. */
export function dropRecordingText(sessionId: string, field: RecordingField, taken?: string): void {
  if (taken !== undefined && readRecordingText(sessionId, field) !== taken) return;
  const { key, unowned } = recordingKey(sessionId, field);
  drop(key);
  drop(unowned);
}

// The dock keeps its recordings' texts without a person and has no notice area: the main window
// reads them too, for recordings the shell holds no more, and reads them afresh each time, since
// the dock changes them.
const dockPrefix = `${KEYS.unsentPrefix}recording:dock:`;

/** The recordings the dock keeps a notes or title text for. */
export function dockRecordingSessions(): string[] {
  const sessions = new Set<string>();
  for (const key of storedKeys("local")) {
    if (!key.startsWith(dockPrefix)) continue;
    const [sessionId, field] = key.slice(dockPrefix.length).split(":");
    if (sessionId && (field === "notes" || field === "title")) sessions.add(sessionId);
  }
  return [...sessions];
}

export function readDockRecordingText(sessionId: string, field: RecordingField): string | null {
  const value = readJson("local", `${dockPrefix}${sessionId}:${field}`);
  return typeof value === "string" ? value : null;
}

export function dropDockRecordingTexts(sessionId: string): void {
  for (const field of ["notes", "title"] as const) drop(`${dockPrefix}${sessionId}:${field}`);
}

// ---------------------------------------------------------------------------------------------
// What a person leaves behind on this computer.

/** The recordings this window keeps a notes or title text for, of the person signed in. */
export function keptRecordingSessions(): string[] {
  const starts = [personal(`recording:${currentWindowLabel()}:`)].flatMap(({ key, unowned }) => [key, unowned]);
  const sessions = new Set<string>();
  for (const key of new Set([...memory.keys(), ...storedKeys("local")])) {
    const start = starts.find((s) => key.startsWith(s));
    if (start === undefined) continue;
    const [sessionId, field] = key.slice(start.length).split(":");
    if (sessionId && (field === "notes" || field === "title") && read(key) !== undefined) sessions.add(sessionId);
  }
  return [...sessions];
}

export type UnsentText =
  | { kind: "notes" | "user_notes"; meetingId: string }
  | { kind: "recording"; sessionId: string; title: string | null }
  | { kind: "other" };

/** Every key that holds a text of the person, each with what it holds: their own, and those kept without a person. */
function keysOf(person: string): Array<{ key: string; what: string[] }> {
  const starts = [`${KEYS.notesDraftPrefix}${person}:`, `${KEYS.unsentPrefix}${person}:`, KEYS.unsentPrefix];
  const found: Array<{ key: string; what: string[] }> = [];
  for (const key of new Set([...memory.keys(), ...storedKeys("local")])) {
    const start = starts.find((s) => key.startsWith(s));
    if (start === undefined) continue;
    const what = key.slice(start.length).split(":");
    if (start === starts[0]) found.push({ key, what: ["notes", ...what] });
    // Without a person: only what the dock and older pages kept, never another person's.
    else if (start === starts[1] || what[0] === "user_notes" || what[0] === "recording") found.push({ key, what });
  }
  return found;
}

/** What the person typed that the service does not have yet, as a sign-out would lose it. */
export function unsentOf(person: string): UnsentText[] {
  const found: UnsentText[] = [];
  const recordings = new Map<string, { kind: "recording"; sessionId: string; title: string | null }>();
  for (const { key, what } of keysOf(person)) {
    const value = read(key);
    const [kind, id] = what;
    if (kind === "notes" && id) {
      if (readNotesDraft(person, id) !== null) found.push({ kind, meetingId: id });
    } else if (kind === "user_notes" && id) {
      if (isObject(value) && typeof value.text === "string") found.push({ kind, meetingId: id });
    } else if (kind === "recording" && what.length === 4) {
      const [, , sessionId, field] = what;
      if (typeof value !== "string") continue;
      const entry = recordings.get(sessionId) ?? { kind, sessionId, title: null };
      if (field === "title" && value.trim() !== "") entry.title = value.trim();
      recordings.set(sessionId, entry);
    } else if (value !== undefined) {
      found.push({ kind: "other" });
    }
  }
  return [...found, ...recordings.values()];
}

/** Deletes everything the person left unsent on this computer (they signed out, or their account is gone). */
export function forgetUnsentOf(person: string): void {
  for (const { key } of keysOf(person)) drop(key);
}
