// The transcript's edit queue: edits are saved one at a time; a quick second edit of the same
// line merges into the one still waiting; a failed edit is undone in the cached record, except
// where a later edit changes the same field again.
import { refKey, segmentMatches, type SegmentRef } from "./transcript";
import { segmentsPlace } from "../../lib/api/readers";

export interface Change {
  ref: SegmentRef;
  text?: string;
  prevText?: string;
  speaker?: string;
  prevSpeaker?: string | null;
}

export interface Edit {
  id: number;
  changes: Change[];
  /** How often the service answered that the transcript was busy. */
  busyTries: number;
}

export interface EditQueue {
  inFlight: Edit | null;
  pending: Edit[];
  /** Edits saved since the queue was last empty. */
  handled: number;
  failed: Edit[];
  nextId: number;
}

export const MAX_BUSY_TRIES = 3;
export const BUSY_WAIT_MS = 1_500;

export const emptyQueue = (): EditQueue => ({ inFlight: null, pending: [], handled: 0, failed: [], nextId: 1 });

export function isBusy(q: EditQueue): boolean {
  return q.inFlight !== null || q.pending.length > 0;
}

/** A change without the fields that would leave things as they are; null when nothing is left. */
function effective(change: Change): Change | null {
  const out: Change = { ref: change.ref };
  if (change.text !== undefined && change.text !== change.prevText) {
    out.text = change.text;
    out.prevText = change.prevText;
  }
  if (change.speaker !== undefined && change.speaker !== change.prevSpeaker) {
    out.speaker = change.speaker;
    out.prevSpeaker = change.prevSpeaker;
  }
  return out.text === undefined && out.speaker === undefined ? null : out;
}

/** Newer values win; the oldest previous values are kept. */
function merge(older: Change, newer: Change): Change {
  const out: Change = { ref: older.ref };
  const text = newer.text ?? older.text;
  if (text !== undefined) {
    out.text = text;
    out.prevText = older.text !== undefined ? older.prevText : newer.prevText;
  }
  const speaker = newer.speaker ?? older.speaker;
  if (speaker !== undefined) {
    out.speaker = speaker;
    out.prevSpeaker = older.speaker !== undefined ? older.prevSpeaker : newer.prevSpeaker;
  }
  return out;
}

/** Queues an edit; a single change merges into a waiting single change of the same segment. */
export function enqueue(q: EditQueue, changes: Change[]): EditQueue {
  if (changes.length === 0) return q;
  if (changes.length === 1) {
    const key = refKey(changes[0].ref);
    const i = q.pending.findIndex((e) => e.changes.length === 1 && refKey(e.changes[0].ref) === key);
    if (i >= 0) {
      const merged = effective(merge(q.pending[i].changes[0], changes[0]));
      const pending = [...q.pending];
      if (merged === null) pending.splice(i, 1);
      else pending[i] = { ...pending[i], changes: [merged] };
      return { ...q, pending };
    }
  }
  return { ...q, pending: [...q.pending, { id: q.nextId, changes, busyTries: 0 }], nextId: q.nextId + 1 };
}

/** Takes the next waiting edit into flight (none while one flies). */
export function startNext(q: EditQueue): EditQueue {
  if (q.inFlight !== null || q.pending.length === 0) return q;
  const [next, ...rest] = q.pending;
  return { ...q, inFlight: next, pending: rest };
}

function settle(q: EditQueue): EditQueue {
  return isBusy(q) ? q : { ...q, handled: 0 };
}

export function succeeded(q: EditQueue): EditQueue {
  if (q.inFlight === null) return q;
  return settle({ ...q, inFlight: null, handled: q.handled + 1 });
}

/**
 * The transcript was busy: the edit goes back to the front to be tried again after a wait, or,
 * after its third busy answer, fails.
 */
export function busy(q: EditQueue): { queue: EditQueue; failed: Edit | null } {
  const edit = q.inFlight;
  if (edit === null) return { queue: q, failed: null };
  const tries = edit.busyTries + 1;
  if (tries >= MAX_BUSY_TRIES) return failedInFlight(q);
  return { queue: { ...q, inFlight: null, pending: [{ ...edit, busyTries: tries }, ...q.pending] }, failed: null };
}

export function failedInFlight(q: EditQueue): { queue: EditQueue; failed: Edit | null } {
  const edit = q.inFlight;
  if (edit === null) return { queue: q, failed: null };
  return { queue: settle({ ...q, inFlight: null, failed: [...q.failed, edit], handled: q.handled + 1 }), failed: edit };
}

export function retryFailed(q: EditQueue, id: number): EditQueue {
  const edit = q.failed.find((e) => e.id === id);
  if (!edit) return q;
  return { ...q, failed: q.failed.filter((e) => e.id !== id), pending: [...q.pending, { ...edit, busyTries: 0 }] };
}

export function dismissFailed(q: EditQueue, id: number): EditQueue {
  return { ...q, failed: q.failed.filter((e) => e.id !== id) };
}

/** "Saving edit 2 of 3…" while edits wait, else null. */
export function progressText(q: EditQueue): string | null {
  if (!isBusy(q)) return null;
  const total = q.handled + (q.inFlight ? 1 : 0) + q.pending.length;
  return `Saving edit ${q.handled + 1} of ${total}…`;
}

/** The body of the request that saves an edit. */
export function requestEdits(edit: Edit): Array<({ segment_id: string } | { index: number }) & { text?: string; speaker?: string }> {
  return edit.changes.map((c) => ({
    ...c.ref,
    ...(c.text !== undefined ? { text: c.text } : {}),
    ...(c.speaker !== undefined ? { speaker: c.speaker } : {}),
  }));
}

// --- The cached meeting record ------------------------------------------------------------------

type Rec = Record<string, unknown>;
type Segment = Rec;

function isRec(v: unknown): v is Rec {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

/** The record with its segments passed through `fn` (wherever the record keeps them). */
export function mapSegments<T extends Rec>(record: T, fn: (segments: Segment[]) => Segment[]): T {
  const t = record.transcription;
  if (!isRec(t)) return record;
  const place = segmentsPlace(t);
  const c = t.conversation;
  if (place === "conversation" && isRec(c)) {
    return { ...record, transcription: { ...t, conversation: { ...c, transcript_segments: fn(c.transcript_segments as Segment[]) } } };
  }
  if (place === "top") {
    return { ...record, transcription: { ...t, transcript_segments: fn(t.transcript_segments as Segment[]) } };
  }
  return record;
}

function segmentOf(record: Rec, ref: SegmentRef): Segment | null {
  let found: Segment | null = null;
  mapSegments(record, (segments) => {
    found = segments.find((s, i) => isRec(s) && segmentMatches(s, i, ref)) ?? null;
    return segments;
  });
  return found;
}

/** A change for a segment, with its previous values read from the cached record. */
export function changeFor(record: Rec, ref: SegmentRef, next: { text?: string; speaker?: string }): Change {
  const segment = segmentOf(record, ref);
  const change: Change = { ref };
  if (next.text !== undefined) {
    change.text = next.text;
    change.prevText = typeof segment?.text === "string" ? segment.text : "";
  }
  if (next.speaker !== undefined) {
    change.speaker = next.speaker;
    change.prevSpeaker = typeof segment?.speaker === "string" ? segment.speaker : null;
  }
  return change;
}

function setFields(record: Rec, ref: SegmentRef, fields: Rec): Rec {
  return mapSegments(record, (segments) => segments.map((s, i) => (isRec(s) && segmentMatches(s, i, ref) ? { ...s, ...fields } : s)));
}

/** Shows queued changes at once in the cached record. */
export function applyChanges<T extends Rec>(record: T, changes: readonly Change[]): T {
  let out: Rec = record;
  for (const c of changes) {
    const fields: Rec = {};
    if (c.text !== undefined) fields.text = c.text;
    if (c.speaker !== undefined) fields.speaker = c.speaker;
    out = setFields(out, c.ref, fields);
  }
  return out as T;
}

/** Undoes a failed edit, except a field that a later waiting edit changes again. */
export function undoEdit<T extends Rec>(record: T, edit: Edit, later: readonly Edit[]): T {
  const laterChanges = later.flatMap((e) => e.changes);
  const changedLater = (ref: SegmentRef, field: "text" | "speaker") =>
    laterChanges.some((c) => refKey(c.ref) === refKey(ref) && c[field] !== undefined);
  let out: Rec = record;
  for (const c of edit.changes) {
    const fields: Rec = {};
    if (c.text !== undefined && !changedLater(c.ref, "text")) fields.text = c.prevText ?? "";
    if (c.speaker !== undefined && !changedLater(c.ref, "speaker")) fields.speaker = c.prevSpeaker ?? null;
    if (Object.keys(fields).length) out = setFields(out, c.ref, fields);
  }
  return out as T;
}

/** The service's answer: its segments replace those in the record; the notes are now stale. */
export function applySavedSegments<T extends Rec>(
  record: T,
  saved: ReadonlyArray<{ id: string | null; index: number | null; speaker: string | null; text: string }>,
  summaryStaleAt: string | null,
  now: Date,
): T {
  let out: Rec = record;
  for (const s of saved) {
    const ref: SegmentRef | null = s.id !== null ? { segment_id: s.id } : s.index !== null ? { index: s.index } : null;
    if (ref === null) continue;
    const fields: Rec = { text: s.text };
    if (s.speaker !== null) fields.speaker = s.speaker;
    out = setFields(out, ref, fields);
  }
  return { ...out, summary_stale_at: summaryStaleAt ?? now.toISOString() } as unknown as T;
}
