import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { keptNotes, LEAVING_SAVE_ANSWER_LIMIT_MS, type LeaveOutcome, type SavedNotes } from "./keptNotes";

// The notices need a page to draw in; here only what the saves wait for counts.
vi.mock("sonner", () => ({ toast: { error: vi.fn(), dismiss: vi.fn() } }));

describe("the saves of notes a save started on leaving gave back", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const MADE: SavedNotes = { id: "v-made", text: "# Sync\n\nEdited.", base: "v-1" };
  let n = 0;

  /** Leaves a meeting with a save that answers only when told; says when the notes' wait ends. */
  function leave() {
    const meetingId = `m-${++n}`;
    let answer: (outcome: LeaveOutcome) => void = () => {};
    keptNotes.leaving(meetingId, null, new Promise<LeaveOutcome>((done) => (answer = done)), () => "Sync");
    let waited: { made: SavedNotes | null } | null = null;
    void keptNotes.answered(meetingId).then((made) => (waited = { made }));
    return { meetingId, answer, waited: () => waited };
  }

  it.each([
    // [case, ms until the answer (null: never), what it came to, ms the wait lasts, version handed]
    ["answered in time", 2_000, { result: "saved", saved: MADE }, 2_000, MADE],
    ["answered after the page stopped waiting, within the limit", 12_000, { result: "saved", saved: MADE }, 12_000, MADE],
    ["refused after the page stopped waiting", 12_000, { result: "failed", saved: null }, 12_000, null],
    ["never answered", null, null, LEAVING_SAVE_ANSWER_LIMIT_MS, null],
    ["answered only after the limit", LEAVING_SAVE_ANSWER_LIMIT_MS + 5_000, { result: "saved", saved: MADE }, LEAVING_SAVE_ANSWER_LIMIT_MS, null],
  ] as const)("%s", async (_case, answerAt, outcome, lasts, handed) => {
    const { answer, waited } = leave();
    if (answerAt !== null) setTimeout(() => answer(outcome as LeaveOutcome), answerAt);
    await vi.advanceTimersByTimeAsync(lasts - 1);
    expect(waited()).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(waited()).toEqual({ made: handed });
  });

  it("a save past its limit holds up no later save of the notes, and its late version is not handed to them", async () => {
    const { meetingId, answer } = leave();
    await vi.advanceTimersByTimeAsync(LEAVING_SAVE_ANSWER_LIMIT_MS);
    let later: { made: SavedNotes | null } | null = null;
    void keptNotes.answered(meetingId).then((made) => (later = { made }));
    await vi.advanceTimersByTimeAsync(0);
    expect(later).toEqual({ made: null });
    answer({ result: "saved", saved: MADE });
    await vi.advanceTimersByTimeAsync(0);
    // No kept notes go on from it: nothing is handed to the next editor either.
    expect(keptNotes.takeLate(meetingId)).toBeNull();
    expect(await keptNotes.answered(meetingId)).toBeNull();
  });
});
