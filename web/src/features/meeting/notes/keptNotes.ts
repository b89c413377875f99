// Notes an editor could not hand to the service before it went. The editor keeps their text
// (lib/unsent); this module follows the save it starts as it goes, so that the next editor of the
// meeting (after a look at Source, a failed re-read, a return to the meeting) shows what that save
// came to, and tells the person where the notes are only once they have left the meeting. A save
// that does not answer counts as failed after a while, so the notes come back instead of waiting
// for it; should it go through after all, what was said is withdrawn and the notes are not saved
// again, unless the next editor had to stop waiting for it first. A deleted meeting's notes are
// dropped, and nothing more is said or saved for them.
import { useSyncExternalStore } from "react";
import { toast } from "sonner";
import { notesDraftStored, readNotesDraft, removeNotesDraft, removeUserNotesDraft } from "../../../lib/unsent";
import type { FlushResult } from "./autosave";

/** A version a save made: its id, the whole text sent, and the version it was made from. */
export interface SavedNotes {
  id: string;
  text: string;
  base: string | null;
}

/** What the save an editor started as it went came to. */
export interface LeaveOutcome {
  result: FlushResult;
  /** The newest version that save made, if it made one. */
  saved: SavedNotes | null;
  /** It came after the page had stopped waiting and had given the notes back. */
  late?: boolean;
}

/** A meeting's notes as the editors that went left them. */
export interface KeptNotes {
  /** A save started by an editor that went is still on its way. */
  saving: boolean;
  /** What the last such save came to (a new object each time). */
  last: LeaveOutcome | null;
}

/** How long a save started on leaving is waited for before its notes are put back as unsaved. */
export const LEAVING_SAVE_TIMEOUT_MS = 10_000;
/**
 * How long after it was sent a save started on leaving holds up the saves of the notes it gave
 * back: they wait for its answer so as not to send the same text twice, but not for ever.
 */
export const LEAVING_SAVE_ANSWER_LIMIT_MS = 30_000;

const IDLE: KeptNotes = { saving: false, last: null };
// Saves started on leaving whose answer has not come, counted also after the page stopped waiting
// for them (each with the time the saves of its notes stop waiting for it), and the newest version
// one of them made after the page had stopped waiting, while notes that go on from what it sent are
// still kept for the next editor.
interface Unanswered {
  answer: Promise<LeaveOutcome>;
  until: number;
}
const unanswered = new Map<string, Set<Unanswered>>();
const madeLate = new Map<string, SavedNotes>();
const states = new Map<string, KeptNotes>();
const visits = new Map<string, number>();
const pending = new Map<string, number>();
const deleted = new Set<string>();
const listeners = new Set<() => void>();

function set(meetingId: string, state: KeptNotes) {
  states.set(meetingId, state);
  for (const listener of listeners) listener();
}

const visiting = (meetingId: string) => (visits.get(meetingId) ?? 0) > 0;

// "On this computer" only when the storage took them; otherwise they last while the page does.
const keptNotesText = (title: string, stored: boolean) =>
  `Couldn’t save your notes on “${title.trim() || "Untitled meeting"}”. They’re kept ${stored ? "on this computer" : "while Tev stays open"} and saved when you open the meeting again.`;

function tellKept(meetingId: string, person: string | null, title: string) {
  const stored = person !== null && notesDraftStored(person, meetingId);
  toast.error(keptNotesText(title, stored), { id: `notes-kept:${meetingId}` });
}

/**
 * A save started on leaving answered after the page had stopped waiting for it, had put the notes
 * back as unsaved and had said so. A save that went through withdraws that: the notice goes, and
 * the kept notes go unless something newer was typed, and the page and its editors learn of the
 * version made (`answered`).
 */
function answeredLate(meetingId: string, person: string | null, outcome: LeaveOutcome) {
  const made = outcome.saved;
  if (outcome.result !== "saved" || made === null) return;
  toast.dismiss(`notes-kept:${meetingId}`);
  // Kept notes with that very text are in the service now; kept notes typed on from it (on the
  // same version) are saved on the version it made, by the editor that puts them back.
  const draft = person !== null ? readNotesDraft(person, meetingId) : null;
  if (person !== null && draft?.summary === made.text) removeNotesDraft(person, meetingId);
  else if (draft !== null && draft.base === made.base) madeLate.set(meetingId, made);
  // The page shows the version made, unless the notes on screen went on from elsewhere meanwhile.
  set(meetingId, { ...keptNotes.get(meetingId), last: { ...outcome, late: true } });
}

/** Waits for a save's answer until its limit, and says what it came to (null: no answer by then). */
function answerWithin(save: Unanswered): Promise<LeaveOutcome | null> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<null>((done) => {
    timer = setTimeout(() => done(null), Math.max(0, save.until - Date.now()));
  });
  return Promise.race([save.answer, limit]).finally(() => clearTimeout(timer));
}

export const keptNotes = {
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },

  get(meetingId: string): KeptNotes {
    return states.get(meetingId) ?? IDLE;
  },

  isDeleted(meetingId: string): boolean {
    return deleted.has(meetingId);
  },

  /**
   * An editor of the meeting (titled as `title` answers), signed in as `person`, went and started
   * this save of what it held.
   */
  leaving(meetingId: string, person: string | null, save: Promise<LeaveOutcome>, title: () => string): void {
    pending.set(meetingId, (pending.get(meetingId) ?? 0) + 1);
    set(meetingId, { ...keptNotes.get(meetingId), saving: true });
    let settled = false;
    const settle = (outcome: LeaveOutcome) => {
      if (deleted.has(meetingId)) return;
      if (settled) {
        answeredLate(meetingId, person, outcome);
        return;
      }
      settled = true;
      const left = (pending.get(meetingId) ?? 1) - 1;
      pending.set(meetingId, left);
      set(meetingId, { saving: left > 0, last: outcome });
      // Someone on the meeting sees the notes come back; someone who left is told where they are.
      if (outcome.result === "failed" && !visiting(meetingId)) tellKept(meetingId, person, title());
    };
    const timeout = setTimeout(() => settle({ result: "failed", saved: null }), LEAVING_SAVE_TIMEOUT_MS);
    const answer = save
      .catch((): LeaveOutcome => ({ result: "failed", saved: null }))
      .then((outcome) => {
        clearTimeout(timeout);
        settle(outcome);
        return outcome;
      });
    const entry: Unanswered = { answer, until: Date.now() + LEAVING_SAVE_ANSWER_LIMIT_MS };
    const waiting = unanswered.get(meetingId) ?? new Set<Unanswered>();
    unanswered.set(meetingId, waiting.add(entry));
    void answer.then(() => waiting.delete(entry));
  },

  /**
   * Resolves once every save started on leaving the meeting so far has its answer, also those the
   * page stopped waiting for, or has been waited for as long as it may hold the notes up, with the
   * newest version those answers made: notes an editor is about to save may be in it already, and
   * the service must not get the same text twice. A save still unanswered past its limit holds
   * nothing up: the service may never have had it.
   */
  async answered(meetingId: string): Promise<SavedNotes | null> {
    // Only the saves on their way now: one started later may be waiting for the caller's own save.
    const waiting = [...(unanswered.get(meetingId) ?? [])];
    if (waiting.length === 0) return null;
    const outcomes = await Promise.all(waiting.map(answerWithin));
    let newest: SavedNotes | null = null;
    for (const outcome of outcomes) if (outcome?.result === "saved" && outcome.saved) newest = outcome.saved;
    return newest;
  },

  /**
   * The version a save started on leaving made after the page had stopped waiting for it, when the
   * kept notes go on from what it sent: handed once, to the editor that puts those notes back.
   */
  takeLate(meetingId: string): SavedNotes | null {
    const made = madeLate.get(meetingId) ?? null;
    madeLate.delete(meetingId);
    return made;
  },

  /** The person (signed in as `person`) is on the meeting's page until the answered function is called. */
  visit(meetingId: string, person: string | null, title: () => string): () => void {
    visits.set(meetingId, (visits.get(meetingId) ?? 0) + 1);
    let open = true;
    return () => {
      if (!open) return;
      open = false;
      visits.set(meetingId, (visits.get(meetingId) ?? 1) - 1);
      // Once the page's editor has gone too (its save starts as it goes): notes kept earlier, with
      // no save on its way, are where the person has to be told they are.
      setTimeout(() => {
        if (visiting(meetingId) || deleted.has(meetingId) || keptNotes.get(meetingId).saving) return;
        if (person !== null && readNotesDraft(person, meetingId) !== null) tellKept(meetingId, person, title());
      }, 0);
    };
  },

  /** The meeting was deleted: its kept notes go with it. */
  forget(person: string | null, meetingId: string): void {
    deleted.add(meetingId);
    madeLate.delete(meetingId);
    if (person !== null) removeNotesDraft(person, meetingId);
    removeUserNotesDraft(meetingId);
    toast.dismiss(`notes-kept:${meetingId}`);
    set(meetingId, IDLE);
  },
};

export function useKeptNotes(meetingId: string): KeptNotes {
  return useSyncExternalStore(keptNotes.subscribe, () => keptNotes.get(meetingId));
}
