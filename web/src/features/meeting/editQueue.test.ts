import { describe, expect, it } from "vitest";
import {
  applyChanges,
  applySavedSegments,
  busy,
  changeFor,
  emptyQueue,
  enqueue,
  failedInFlight,
  progressText,
  requestEdits,
  retryFailed,
  startNext,
  succeeded,
  undoEdit,
  type Change,
} from "./editQueue";

const A = { segment_id: "3f2504e0-4f89-41d3-9a0c-0305e82c3301" };
const B = { index: 1 };
const text = (ref: Change["ref"], prev: string, next: string): Change => ({ ref, text: next, prevText: prev });

const record = () => ({
  id: "m",
  summary_stale_at: null as string | null,
  transcription: {
    conversation: {
      transcript_segments: [
        { id: A.segment_id, speaker: "SPEAKER_00", text: "one" },
        { index: 1, speaker: "SPEAKER_01", text: "two" },
      ],
    },
  },
});
const segments = (r: ReturnType<typeof record>) => r.transcription.conversation.transcript_segments;

describe("queueing and merging", () => {
  it("merges two quick edits of one segment into one request, newest text, oldest previous", () => {
    let q = enqueue(emptyQueue(), [text(A, "one", "uno")]);
    q = enqueue(q, [text(A, "uno", "eins")]);
    expect(q.pending).toHaveLength(1);
    expect(q.pending[0].changes).toEqual([{ ref: A, text: "eins", prevText: "one" }]);
  });

  it("drops an edit changed back to what it was", () => {
    let q = enqueue(emptyQueue(), [text(A, "one", "uno")]);
    q = enqueue(q, [text(A, "uno", "one")]);
    expect(q.pending).toEqual([]);
  });

  it("merges a speaker change into a waiting text change of the same segment", () => {
    let q = enqueue(emptyQueue(), [text(A, "one", "uno")]);
    q = enqueue(q, [{ ref: A, speaker: "Dana", prevSpeaker: "SPEAKER_00" }]);
    expect(q.pending[0].changes).toEqual([{ ref: A, text: "uno", prevText: "one", speaker: "Dana", prevSpeaker: "SPEAKER_00" }]);
  });

  it.each([
    ["the waiting edit is already in flight", (q: ReturnType<typeof emptyQueue>) => startNext(q)],
    ["the new edit names another segment", (q: ReturnType<typeof emptyQueue>) => q],
  ])("appends when %s", (_name, step) => {
    let q = step(enqueue(emptyQueue(), [text(A, "one", "uno")]));
    const other = _name.includes("another") ? B : A;
    q = enqueue(q, [text(other, "x", "y")]);
    expect(q.pending.length + (q.inFlight ? 1 : 0)).toBe(2);
  });

  it("never merges into a multi-change edit", () => {
    let q = enqueue(emptyQueue(), [
      { ref: A, speaker: "Dana", prevSpeaker: "SPEAKER_00" },
      { ref: B, speaker: "Dana", prevSpeaker: "SPEAKER_01" },
    ]);
    q = enqueue(q, [{ ref: A, speaker: "Lee", prevSpeaker: "Dana" }]);
    expect(q.pending).toHaveLength(2);
    expect(requestEdits(q.pending[0])).toEqual([
      { segment_id: A.segment_id, speaker: "Dana" },
      { index: 1, speaker: "Dana" },
    ]);
  });
});

describe("running the queue", () => {
  it("counts its progress and resets once empty", () => {
    let q = enqueue(enqueue(emptyQueue(), [text(A, "one", "1")]), [text(B, "two", "2")]);
    q = startNext(q);
    expect(progressText(q)).toBe("Saving edit 1 of 2…");
    q = startNext(succeeded(q));
    expect(progressText(q)).toBe("Saving edit 2 of 2…");
    q = succeeded(q);
    expect(progressText(q)).toBeNull();
    expect(q.handled).toBe(0);
  });

  it("puts a busy edit back in front, and fails it at the third busy answer", () => {
    let q = startNext(enqueue(enqueue(emptyQueue(), [text(A, "one", "1")]), [text(B, "two", "2")]));
    for (let i = 1; i < 3; i++) {
      const r = busy(q);
      expect(r.failed).toBeNull();
      expect(r.queue.pending[0].changes[0].ref).toBe(A);
      q = startNext(r.queue);
    }
    const last = busy(q);
    expect(last.failed?.changes[0].ref).toBe(A);
    expect(last.queue.failed).toHaveLength(1);
    expect(last.queue.pending.map((e) => e.changes[0].ref)).toEqual([B]);
    const retried = retryFailed(last.queue, last.failed!.id);
    expect(retried.failed).toEqual([]);
    expect(retried.pending.at(-1)?.busyTries).toBe(0);
  });
});

describe("the cached record", () => {
  it("shows an edit at once and undoes it on failure, keeping a field a later edit changes", () => {
    const r0 = record();
    const first = changeFor(r0, A, { text: "uno", speaker: "Dana" });
    expect(first).toEqual({ ref: A, text: "uno", prevText: "one", speaker: "Dana", prevSpeaker: "SPEAKER_00" });
    let q = startNext(enqueue(emptyQueue(), [first]));
    let r = applyChanges(r0, [first]);
    const later = changeFor(r, A, { text: "eins" });
    q = enqueue(q, [later]);
    r = applyChanges(r, [later]);
    const { queue, failed } = failedInFlight(q);
    r = undoEdit(r, failed!, queue.pending);
    expect(segments(r)[0]).toEqual({ id: A.segment_id, speaker: "SPEAKER_00", text: "eins" });
  });

  it("takes the saved segments and marks the notes stale", () => {
    const now = new Date("2026-03-02T10:00:00Z");
    const r = applySavedSegments(record(), [{ id: null, index: 1, speaker: "Lee", text: "TWO" }], null, now);
    expect(segments(r)[1]).toEqual({ index: 1, speaker: "Lee", text: "TWO" });
    expect(r.summary_stale_at).toBe(now.toISOString());
    expect(applySavedSegments(record(), [], "2026-01-01T00:00:00Z", now).summary_stale_at).toBe("2026-01-01T00:00:00Z");
  });
});
