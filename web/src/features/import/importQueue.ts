// The queue of imported recording files: each item creates its meeting, sends the file straight
// to the storage address the service gives, confirms the upload and then leaves the queue. Items
// run in parallel, each with at most one storage upload at a time.
import { ApiError, errorCode, errorField, messageOr } from "../../lib/api/errors";
import { abortWhenStalled } from "../../lib/api/deadline";
import type { NewUpload } from "../../lib/api/service";
import { secureUrl } from "../../lib/links";
import { runCappedText } from "../meeting/pageState";
import { STORAGE_ATTEMPTS, storageRefusal, storageRetryDelay, type Phase } from "./fileKind";

export interface ImportItem {
  id: string;
  meetingId: string | null;
  title: string;
  size: number;
  sent: number;
  phase: Phase;
  error: string | null;
  folderId: string | null;
}

export interface ImportRequest {
  file: Blob & { name: string };
  contentType: string;
  title: string;
  recordedAt: string;
  folderId: string | null;
  /** The probed length in seconds (the probe may still run: it has at most 8 seconds). */
  meetingLength?: number | Promise<number | undefined>;
}

export interface StorageAnswer {
  status: number;
  body: string;
}

export interface ImportCalls {
  createUpload(upload: NewUpload): Promise<{ meeting_id: string | null; upload_urls: Array<{ chunk_index: number; upload_url: string }> }>;
  update(id: string, changes: { folder_id: string | null }): Promise<void>;
  completeUpload(id: string): Promise<{ outcome: string | null; duplicate_of: string | null }>;
  reRequestUploadUrls(id: string, chunkIndices: number[]): Promise<Array<{ chunk_index: number; upload_url: string }>>;
  remove(id: string): Promise<void>;
}

export interface ImportDeps {
  calls: ImportCalls;
  /** PUT of the file to a storage address; rejects when the connection drops or is aborted. */
  putFile(url: string, file: Blob, contentType: string, onProgress: (sent: number) => void, signal: AbortSignal): Promise<StorageAnswer>;
  sleep(ms: number): Promise<void>;
  /** Every meeting read is stale. */
  onStale(): void;
  onDone(result: { title: string; meetingId: string; duplicateOf: string | null }): void;
  onFolderFailed(): void;
  newId?: () => string;
}

/** A failure whose text is shown as it is. */
class ImportFailure extends Error {}
class Cancelled extends Error {}

export const NOT_FINISHED = "The file didn’t finish uploading.";

/** The text a failed item shows. */
export function failureText(error: unknown): string {
  if (error instanceof ImportFailure) return error.message;
  if (error instanceof ApiError) {
    if (error.status === 409) return NOT_FINISHED;
    if (error.status === 413) return "This file is larger than 500 MB.";
    if (error.status === 415) return "This kind of file can’t be transcribed.";
    return messageOr(error, "The upload didn’t go through.");
  }
  return "The connection dropped. Try again.";
}

function uploadAddress(urls: ReadonlyArray<{ chunk_index: number; upload_url: string }>): string {
  const entry = urls.find((u) => u.chunk_index === 0) ?? urls[0];
  // Files go only to an https address (plain http only to this machine in a development build).
  const url = secureUrl(entry?.upload_url);
  if (url === null) throw new ImportFailure("No upload URL");
  return url;
}

function randomId(): string {
  return typeof crypto !== "undefined" && typeof crypto.randomUUID === "function"
    ? crypto.randomUUID()
    : `${Date.now()}-${Math.floor(Math.random() * 1e9)}`;
}

export class ImportQueue {
  private items: ImportItem[] = [];
  private readonly requests = new Map<string, ImportRequest>();
  private readonly uploads = new Map<string, AbortController>();
  private readonly cancelled = new Set<string>();
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: ImportDeps) {}

  list(): readonly ImportItem[] {
    return this.items;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Whether leaving the page would lose an upload. */
  hasActive(): boolean {
    return this.items.some((i) => i.phase !== "failed");
  }

  private set(id: string, patch: Partial<ImportItem>) {
    this.items = this.items.map((i) => (i.id === id ? { ...i, ...patch } : i));
    this.listeners.forEach((l) => l());
  }

  private drop(id: string) {
    this.items = this.items.filter((i) => i.id !== id);
    this.requests.delete(id);
    this.listeners.forEach((l) => l());
  }

  private item(id: string): ImportItem | undefined {
    return this.items.find((i) => i.id === id);
  }

  /** Adds an item and runs it in the background; answers its id. */
  start(request: ImportRequest): string {
    const id = (this.deps.newId ?? randomId)();
    this.requests.set(id, request);
    this.items = [
      { id, meetingId: null, title: request.title, size: request.file.size, sent: 0, phase: "preparing", error: null, folderId: request.folderId },
      ...this.items,
    ];
    this.listeners.forEach((l) => l());
    void this.run(id);
    return id;
  }

  /** Cancels a running item: its storage upload stops and its meeting is deleted. */
  cancel(id: string) {
    const item = this.item(id);
    if (!item || item.phase === "failed" || item.phase === "finishing") return;
    this.cancelled.add(id);
    this.uploads.get(id)?.abort();
    this.drop(id);
  }

  /** Removes a failed item and deletes its meeting. */
  remove(id: string) {
    const item = this.item(id);
    if (!item || item.phase !== "failed") return;
    this.deleteMeeting(item.meetingId);
    this.drop(id);
  }

  /** Runs a failed item again from the start, with a new meeting. */
  retry(id: string) {
    const item = this.item(id);
    if (!item || item.phase !== "failed") return;
    this.deleteMeeting(item.meetingId);
    this.set(id, { phase: "preparing", error: null, sent: 0, meetingId: null });
    void this.run(id);
  }

  private deleteMeeting(meetingId: string | null) {
    if (meetingId === null) return;
    this.deps.calls
      .remove(meetingId)
      .catch(() => {})
      .finally(() => this.deps.onStale());
  }

  private async run(id: string) {
    const request = this.requests.get(id);
    if (!request) return;
    let meetingId: string | null = null;
    try {
      const upload: NewUpload = {
        title: request.title,
        recorded_at: request.recordedAt,
        file: { name: request.file.name, content_type: request.contentType, size_bytes: request.file.size },
      };
      const length = await request.meetingLength;
      if (length !== undefined) upload.meeting_length = length;
      const created = await this.deps.calls.createUpload(upload);
      meetingId = created.meeting_id;
      if (this.cancelled.has(id)) throw new Cancelled();
      if (meetingId === null) throw new ImportFailure("The upload didn’t go through.");
      this.set(id, { meetingId });
      const address = uploadAddress(created.upload_urls);
      if (request.folderId !== null) {
        await this.deps.calls.update(meetingId, { folder_id: request.folderId }).catch(() => this.deps.onFolderFailed());
      }
      await this.sendToStorage(id, address, request);
      const duplicateOf = await this.confirm(id, meetingId, request);
      this.drop(id);
      this.deps.onStale();
      this.deps.onDone({ title: request.title, meetingId, duplicateOf });
    } catch (error) {
      if (error instanceof Cancelled || this.cancelled.has(id)) {
        this.cancelled.delete(id);
        this.deleteMeeting(meetingId);
        this.drop(id);
        return;
      }
      this.set(id, { phase: "failed", error: failureText(error) });
    } finally {
      this.uploads.delete(id);
    }
  }

  /** The storage upload: a 4xx refuses at once; other failures are tried 3 times in all. */
  private async sendToStorage(id: string, address: string, request: ImportRequest) {
    this.set(id, { phase: "uploading", sent: 0 });
    let last = "The connection dropped";
    for (let attempt = 1; attempt <= STORAGE_ATTEMPTS; attempt++) {
      if (this.cancelled.has(id)) throw new Cancelled();
      const controller = new AbortController();
      this.uploads.set(id, controller);
      let answer: StorageAnswer | null = null;
      try {
        answer = await this.deps.putFile(address, request.file, request.contentType, (sent) => this.set(id, { sent }), controller.signal);
      } catch {
        if (this.cancelled.has(id)) throw new Cancelled();
        last = "The connection dropped";
      }
      if (answer !== null) {
        if (answer.status >= 200 && answer.status <= 299) {
          this.set(id, { phase: "finishing", sent: request.file.size });
          return;
        }
        const refused = storageRefusal(answer.status, answer.body);
        if (refused !== null) throw new ImportFailure(refused);
        last = `Storage answered ${answer.status}`;
      }
      if (attempt < STORAGE_ATTEMPTS) {
        await this.deps.sleep(storageRetryDelay(attempt));
        if (this.cancelled.has(id)) throw new Cancelled();
      }
    }
    throw new ImportFailure(last);
  }

  /** Confirms the upload; answers the meeting this file duplicates, if any. */
  private async confirm(id: string, meetingId: string, request: ImportRequest): Promise<string | null> {
    let askedAgain = false;
    for (;;) {
      try {
        const answer = await this.deps.calls.completeUpload(meetingId);
        return answer.outcome === "duplicate" ? answer.duplicate_of : null;
      } catch (error) {
        const code = errorCode(error);
        if (code === "run_in_flight") return null;
        if (code === "chunk_missing") {
          if (askedAgain) throw new ImportFailure(NOT_FINISHED);
          askedAgain = true;
          const named = errorField(error, "chunk_indices");
          const indices = Array.isArray(named) ? named.filter((i): i is number => Number.isInteger(i) && i >= 0) : [];
          const urls = await this.deps.calls.reRequestUploadUrls(meetingId, indices.length ? indices : [0]);
          await this.sendToStorage(id, uploadAddress(urls), request);
          continue;
        }
        if (code === "run_capped") throw new ImportFailure(runCappedText(errorField(error, "retry_after")));
        if (error instanceof ApiError && error.status === 409) throw new ImportFailure(NOT_FINISHED);
        throw error;
      }
    }
  }
}

/** The browser's PUT with upload progress (fetch reports none). */
export function xhrPutFile(
  url: string,
  file: Blob,
  contentType: string,
  onProgress: (sent: number) => void,
  signal: AbortSignal,
): Promise<StorageAnswer> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open("PUT", url);
    xhr.setRequestHeader("Content-Type", contentType);
    xhr.setRequestHeader("x-upsert", "false");
    xhr.upload.onprogress = (e) => onProgress(e.loaded);
    xhr.onload = () => resolve({ status: xhr.status, body: typeof xhr.responseText === "string" ? xhr.responseText : "" });
    xhr.onerror = () => reject(new Error("The connection dropped"));
    xhr.onabort = () => reject(new Error("aborted"));
    signal.addEventListener("abort", () => xhr.abort(), { once: true });
    // A stalled upload counts as dropped (and is tried again); a large file takes its time.
    abortWhenStalled(xhr);
    xhr.send(file);
  });
}
