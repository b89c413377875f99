// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { maybeNotifyNotesReady, type NotesReadyDeps } from "./notesReady";
import { RECENT_UPLOADS, withRecentUpload } from "./recentUploads";
import { createSelfAudioSignal, SELF_AUDIO_RENEW_MS } from "./selfAudio";

describe("recent uploads", () => {
  it("keeps the last 64 without repeats, a repeat moving to the end", () => {
    let list: string[] = [];
    for (let i = 1; i <= RECENT_UPLOADS; i++) list = withRecentUpload(list, `m${i}`);
    expect(list[0]).toBe("m1");
    list = withRecentUpload(list, "m1");
    expect([list[0], list.at(-1), list.length]).toEqual(["m2", "m1", 64]);
    list = withRecentUpload(list, "m65");
    expect([list[0], list.at(-1), list.length]).toEqual(["m3", "m65", 64]);
  });
});

describe("notes-ready decision", () => {
  const deps = (over: Partial<NotesReadyDeps> = {}) => {
    const notify = vi.fn(async () => {});
    const d: NotesReadyDeps = {
      desktop: true,
      recentUploads: () => ["m1"],
      hasFocus: () => false,
      alertsOn: async () => true,
      cachedTitle: (id) => (id === "m1" ? "Standup" : null),
      notify,
      ...over,
    };
    return { d, notify };
  };

  it.each([
    { name: "a meeting uploaded here, window in the background, alerts on", over: {}, sent: true },
    { name: "not in desktop mode", over: { desktop: false }, sent: false },
    { name: "a meeting uploaded from another device", over: { recentUploads: () => ["m2"] }, sent: false },
    { name: "the window has the focus", over: { hasFocus: () => true }, sent: false },
    { name: "alerts off", over: { alertsOn: async () => false }, sent: false },
    { name: "the settings cannot be read", over: { alertsOn: async () => Promise.reject(new Error("offline")) }, sent: false },
  ])("$name → sent $sent", async ({ over, sent }) => {
    const { d, notify } = deps(over);
    await maybeNotifyNotesReady("m1", d);
    expect(notify.mock.calls).toEqual(sent ? [["m1", "Standup"]] : []);
  });

  it("checks the focus again after reading the settings", async () => {
    let focus = false;
    const { d, notify } = deps({
      hasFocus: () => focus,
      alertsOn: async () => {
        focus = true;
        return true;
      },
    });
    await maybeNotifyNotesReady("m1", d);
    expect(notify).not.toHaveBeenCalled();
  });

  it("ignores a failing shell", async () => {
    const { d } = deps({ notify: async () => Promise.reject(new Error("no")) });
    await expect(maybeNotifyNotesReady("m1", d)).resolves.toBe(false);
  });
});

describe("self-audio signal", () => {
  it("sends one start, a renewal every 15 s and one end for overlapping dictations", () => {
    vi.useFakeTimers();
    try {
      const sent: boolean[] = [];
      const signal = createSelfAudioSignal(async (active) => void sent.push(active));
      const endFirst = signal.begin();
      const endSecond = signal.begin();
      vi.advanceTimersByTime(SELF_AUDIO_RENEW_MS * 2);
      endFirst();
      endFirst();
      expect(sent).toEqual([true, true, true]);
      endSecond();
      vi.advanceTimersByTime(SELF_AUDIO_RENEW_MS * 2);
      expect(sent).toEqual([true, true, true, false]);
    } finally {
      vi.useRealTimers();
    }
  });
});
