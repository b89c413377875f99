import { describe, expect, it, vi } from "vitest";
import { ApiError } from "../../lib/api/errors";
import { ImportQueue, type ImportCalls, type ImportDeps, type StorageAnswer } from "./importQueue";

const MEETING = "0f8fad5b-d9cb-469f-a165-70867728950e";
const OTHER = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const URL0 = "https://storage.example.com/put/0?sig=a";

function chunkMissing() {
  return new ApiError("Some chunks were not uploaded", 409, { error: { message: "Some chunks were not uploaded", code: "chunk_missing", chunk_indices: [0] } }, "chunk_missing");
}

interface Script {
  storage?: Array<StorageAnswer | "drop">;
  complete?: Array<"ok" | "duplicate" | ApiError>;
  createUrl?: string;
  createDelay?: Promise<void>;
}

function setup(script: Script = {}) {
  const storage = [...(script.storage ?? [])];
  const complete = [...(script.complete ?? ["ok"])];
  const calls: ImportCalls = {
    createUpload: vi.fn(async () => {
      await script.createDelay;
      return { meeting_id: MEETING, upload_urls: [{ chunk_index: 0, upload_url: script.createUrl ?? URL0 }] };
    }),
    update: vi.fn(async () => {}),
    completeUpload: vi.fn(async () => {
      const next = complete.shift() ?? "ok";
      if (next instanceof ApiError) throw next;
      return next === "duplicate" ? { outcome: "duplicate", duplicate_of: OTHER } : { outcome: "accepted", duplicate_of: null };
    }),
    reRequestUploadUrls: vi.fn(async () => [{ chunk_index: 0, upload_url: URL0 }]),
    remove: vi.fn(async () => {}),
  };
  const waits: number[] = [];
  const done: unknown[] = [];
  const deps: ImportDeps = {
    calls,
    putFile: vi.fn(async (_url, file: Blob, _type, onProgress) => {
      const next = storage.shift() ?? { status: 200, body: "" };
      if (next === "drop") throw new Error("network");
      onProgress(file.size);
      return next;
    }),
    sleep: async (ms) => {
      waits.push(ms);
    },
    onStale: vi.fn(),
    onDone: (r) => done.push(r),
    onFolderFailed: vi.fn(),
    newId: () => "item-1",
  };
  const queue = new ImportQueue(deps);
  const file = Object.assign(new Blob([new Uint8Array(2048)]), { name: "team_sync.m4a" });
  const settled = () =>
    new Promise<void>((resolve) => {
      const check = () => {
        const items = queue.list();
        if (items.length === 0 || items.every((i) => i.phase === "failed")) resolve();
        else setTimeout(check, 1);
      };
      check();
    });
  const start = (folderId: string | null = null) =>
    queue.start({ file, contentType: "audio/mp4", title: "team sync", recordedAt: "2026-03-02T10:00:00.000Z", folderId });
  return { queue, calls, deps, waits, done, start, settled };
}

describe("import queue", () => {
  it("creates, uploads, confirms and leaves the queue", async () => {
    const t = setup();
    t.start("folder-1");
    await t.settled();
    expect(t.calls.createUpload).toHaveBeenCalledWith({
      title: "team sync",
      recorded_at: "2026-03-02T10:00:00.000Z",
      file: { name: "team_sync.m4a", content_type: "audio/mp4", size_bytes: 2048 },
    });
    expect(t.calls.update).toHaveBeenCalledWith(MEETING, { folder_id: "folder-1" });
    expect(t.deps.putFile).toHaveBeenCalledWith(URL0, expect.anything(), "audio/mp4", expect.any(Function), expect.any(AbortSignal));
    expect(t.queue.list()).toEqual([]);
    expect(t.done).toEqual([{ title: "team sync", meetingId: MEETING, duplicateOf: null }]);
  });

  it.each([
    ["a 500 is tried twice more, after 2 and 8 seconds", [{ status: 500, body: "" }, { status: 500, body: "" }, { status: 500, body: "" }], [2000, 8000], "Storage answered 500", 3],
    ["a dropped connection is tried again", ["drop", "drop", "drop"], [2000, 8000], "The connection dropped", 3],
    ["a 403 is not tried again", [{ status: 403, body: "<Code>AccessDenied</Code>" }], [], "Storage refused this file.", 1],
    ["a 413 says the file is too large for storage", [{ status: 413, body: "" }], [], "This file is larger than storage currently accepts.", 1],
  ] as const)("storage: %s", async (_name, storage, waits, error, attempts) => {
    const t = setup({ storage: [...storage] });
    t.start();
    await t.settled();
    expect(t.waits).toEqual(waits);
    expect(t.deps.putFile).toHaveBeenCalledTimes(attempts);
    expect(t.queue.list()[0]).toMatchObject({ phase: "failed", error, meetingId: MEETING });
    expect(t.calls.completeUpload).not.toHaveBeenCalled();
  });

  it("recovers from a storage failure on the next attempt", async () => {
    const t = setup({ storage: [{ status: 503, body: "" }] });
    t.start();
    await t.settled();
    expect(t.waits).toEqual([2000]);
    expect(t.done).toHaveLength(1);
  });

  it.each([
    ["one chunk_missing sends the file again", [chunkMissing(), "ok"] as const, null, 2],
    ["a second chunk_missing fails", [chunkMissing(), chunkMissing()] as const, "The file didn’t finish uploading.", 2],
    ["run_in_flight counts as done", [new ApiError("busy", 409, {}, "run_in_flight")] as const, null, 1],
    ["run_capped says when to try again", [new ApiError("capped", 429, { error: { message: "capped", code: "run_capped", retry_after: 600 } }, "run_capped")] as const, "Tev has tried this too many times. Try again in 10 minutes.", 1],
    ["another 409 did not finish", [new ApiError("Conflict", 409)] as const, "The file didn’t finish uploading.", 1],
    ["a 415 cannot be transcribed", [new ApiError("Unsupported", 415)] as const, "This kind of file can’t be transcribed.", 1],
  ])("confirming: %s", async (_name, complete, error, uploads) => {
    const t = setup({ complete: [...complete] });
    t.start();
    await t.settled();
    expect(t.deps.putFile).toHaveBeenCalledTimes(uploads);
    if (error === null) expect(t.queue.list()).toEqual([]);
    else expect(t.queue.list()[0]).toMatchObject({ phase: "failed", error });
  });

  it("opens the meeting a duplicate names", async () => {
    const t = setup({ complete: ["duplicate"] });
    t.start();
    await t.settled();
    expect(t.done).toEqual([{ title: "team sync", meetingId: MEETING, duplicateOf: OTHER }]);
  });

  it("refuses a storage address that is not https", async () => {
    const t = setup({ createUrl: "http://storage.example.com/put" });
    t.start();
    await t.settled();
    expect(t.deps.putFile).not.toHaveBeenCalled();
    expect(t.queue.list()[0]).toMatchObject({ phase: "failed", error: "No upload URL" });
  });

  it("cancelled before the meeting exists, deletes it as soon as its id is known", async () => {
    let create!: () => void;
    const t = setup({ createDelay: new Promise<void>((r) => (create = r)) });
    const id = t.start();
    t.queue.cancel(id);
    expect(t.queue.list()).toEqual([]);
    create();
    await vi.waitFor(() => expect(t.calls.remove).toHaveBeenCalledWith(MEETING));
    expect(t.deps.putFile).not.toHaveBeenCalled();
    expect(t.done).toEqual([]);
  });

  it("retries a failed item with a new meeting after deleting the old one", async () => {
    const t = setup({ storage: [{ status: 403, body: "" }] });
    const id = t.start();
    await t.settled();
    expect(t.queue.hasActive()).toBe(false);
    t.queue.retry(id);
    expect(t.queue.list()[0]).toMatchObject({ phase: "preparing", error: null, sent: 0, meetingId: null });
    await t.settled();
    expect(t.calls.remove).toHaveBeenCalledWith(MEETING);
    expect(t.calls.createUpload).toHaveBeenCalledTimes(2);
    expect(t.queue.list()).toEqual([]);
  });
});
