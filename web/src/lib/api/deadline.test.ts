import { afterEach, describe, expect, it, vi } from "vitest";
import { abortWhenStalled } from "./deadline";

afterEach(() => vi.useRealTimers());

/** The parts of an XMLHttpRequest the stall watch uses. */
function fakeUpload() {
  const answer = new EventTarget();
  const upload = new EventTarget();
  const abort = vi.fn();
  const xhr = { upload, addEventListener: answer.addEventListener.bind(answer), abort } as unknown as XMLHttpRequest;
  return { xhr, abort, sent: () => upload.dispatchEvent(new Event("progress")), answered: () => answer.dispatchEvent(new Event("progress")), ended: () => answer.dispatchEvent(new Event("loadend")) };
}

describe("an upload's stall watch", () => {
  it("lets a long upload run while bytes move, and aborts one that stops moving", async () => {
    vi.useFakeTimers();
    const u = fakeUpload();
    abortWhenStalled(u.xhr, 1_000);
    // Ten seconds of steady progress, then the answer's bytes.
    for (let i = 0; i < 20; i++) {
      vi.advanceTimersByTime(500);
      u.sent();
    }
    vi.advanceTimersByTime(900);
    u.answered();
    vi.advanceTimersByTime(900);
    expect(u.abort).not.toHaveBeenCalled();
    vi.advanceTimersByTime(100);
    expect(u.abort).toHaveBeenCalledTimes(1);
  });

  it("stops watching once the upload has ended", () => {
    vi.useFakeTimers();
    const u = fakeUpload();
    abortWhenStalled(u.xhr, 1_000);
    u.ended();
    vi.advanceTimersByTime(5_000);
    expect(u.abort).not.toHaveBeenCalled();
  });
});
