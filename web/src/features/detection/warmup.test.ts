import { describe, expect, it } from "vitest";
import { RecorderError } from "../../lib/desktop";
import { runWarmup, type WarmupDeps } from "./warmup";

function fakeDeps(over: Partial<WarmupDeps> & { discardFailures?: number; startError?: unknown } = {}) {
  const calls: string[] = [];
  let primed = false;
  let failures = over.discardFailures ?? 0;
  const deps: WarmupDeps = {
    recorderIdle: () => true,
    primed: () => primed,
    markPrimed: () => {
      primed = true;
      calls.push("primed");
    },
    start: async (options) => {
      calls.push(`start ${JSON.stringify(options)}`);
      if (over.startError) throw over.startError;
      return { state: "recording", sessionId: "s-1" };
    },
    discard: async () => {
      calls.push("discard");
      if (failures-- > 0) throw new RecorderError("storage", "disk");
    },
    stop: async () => void calls.push("stop"),
    resolveDiscard: async (id) => void calls.push(`resolve ${id} discard`),
    sessionId: async (answer) => (answer as { sessionId: string }).sessionId,
    sleep: async (ms) => void calls.push(`sleep ${ms}`),
    ...over,
  };
  return { deps, calls, isPrimed: () => primed };
}

describe("warm-up recording", () => {
  it.each([
    {
      name: "records 2.5 s, discards and marks itself done",
      discardFailures: 0,
      calls: ['start {"title":"Permission check","captureSystem":true}', "sleep 2500", "discard", "primed"],
      primed: true,
    },
    {
      name: "retries a failed discard once",
      discardFailures: 1,
      calls: ['start {"title":"Permission check","captureSystem":true}', "sleep 2500", "discard", "discard", "primed"],
      primed: true,
    },
    {
      name: "stops and throws the recording away when discarding fails twice, and is done",
      discardFailures: 2,
      calls: ['start {"title":"Permission check","captureSystem":true}', "sleep 2500", "discard", "discard", "stop", "resolve s-1 discard", "primed"],
      primed: true,
    },
  ])("$name", async ({ discardFailures, calls, primed }) => {
    const f = fakeDeps({ discardFailures });
    await runWarmup(f.deps);
    expect(f.calls).toEqual(calls);
    expect(f.isPrimed()).toBe(primed);
  });

  it("is skipped while a recording runs, or once done", async () => {
    const busy = fakeDeps({ recorderIdle: () => false });
    await runWarmup(busy.deps);
    expect(busy.calls).toEqual([]);
    const done = fakeDeps({ primed: () => true });
    await runWarmup(done.deps);
    expect(done.calls).toEqual([]);
  });

  it("ends without marking itself done when a recording is already running", async () => {
    const f = fakeDeps({ startError: new RecorderError("already_recording", "busy") });
    await expect(runWarmup(f.deps)).resolves.toBeUndefined();
    expect(f.isPrimed()).toBe(false);
  });

  it("hands any other start failure to the caller", async () => {
    const f = fakeDeps({ startError: new RecorderError("microphone_denied", "No microphone") });
    await expect(runWarmup(f.deps)).rejects.toMatchObject({ code: "microphone_denied" });
    expect(f.calls).toHaveLength(1);
  });
});
