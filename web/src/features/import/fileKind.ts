// Checking a recording file before it is imported: its kind from its first bytes, the limits,
// the title and time proposed for it, and the texts of the import queue.

export const ACCEPT =
  ".mp3,.m4a,.wav,.ogg,.oga,.opus,.flac,.mp4,.mov,.webm,.weba,audio/mpeg,audio/mp4,audio/x-m4a,audio/wav,audio/ogg,audio/flac,audio/webm,video/mp4,video/quicktime,video/webm";
export const MAX_BYTES = 524_288_000;
export const TITLE_MAX = 255;

export type FileKind = "mov" | "m4a" | "mp4" | "wav" | "ogg" | "flac" | "webm" | "mp3" | "aac";
export interface DetectedKind {
  kind: FileKind;
  contentType: string;
}

function ascii(bytes: Uint8Array, from: number, to: number): string {
  return String.fromCharCode(...bytes.subarray(from, to));
}

function extension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

/** The kind of a file from its first 16 bytes; the extension decides only where it must. */
export function detectKind(head: Uint8Array, fileName: string): DetectedKind | null {
  if (head.length < 4) return null;
  const ext = extension(fileName);
  if (head.length >= 8 && ascii(head, 4, 8) === "ftyp") {
    const brand = ascii(head, 8, 12);
    if (brand === "qt  ") return { kind: "mov", contentType: "video/quicktime" };
    if (brand.startsWith("M4A") || brand.startsWith("M4B") || ext === "m4a") return { kind: "m4a", contentType: "audio/mp4" };
    if (ext === "mov") return { kind: "mov", contentType: "video/quicktime" };
    return { kind: "mp4", contentType: "video/mp4" };
  }
  const first4 = ascii(head, 0, 4);
  if (first4 === "RIFF" && ascii(head, 8, 12) === "WAVE") return { kind: "wav", contentType: "audio/wav" };
  if (first4 === "OggS") return { kind: "ogg", contentType: "audio/ogg" };
  if (first4 === "fLaC") return { kind: "flac", contentType: "audio/flac" };
  if (head[0] === 0x1a && head[1] === 0x45 && head[2] === 0xdf && head[3] === 0xa3) {
    return { kind: "webm", contentType: ext === "weba" ? "audio/webm" : "video/webm" };
  }
  if (ascii(head, 0, 3) === "ID3") return { kind: "mp3", contentType: "audio/mpeg" };
  if (head[0] === 0xff && (head[1] & 0xf6) === 0xf0) return { kind: "aac", contentType: "audio/aac" };
  if (head[0] === 0xff && (head[1] & 0xe0) === 0xe0) return { kind: "mp3", contentType: "audio/mpeg" };
  return null;
}

/** Why a file cannot be imported, or null when it can. */
export function refusal(size: number, kind: DetectedKind | null): string | null {
  if (size === 0) return "This file is empty.";
  if (size > MAX_BYTES) return "This file is larger than 500 MB.";
  if (kind === null) return "This isn’t an audio or video file Tev can transcribe.";
  return null;
}

/** The file name without its last extension, underscores as spaces, white space collapsed. */
export function proposedTitle(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  const base = dot > 0 ? fileName.slice(0, dot) : fileName;
  const title = base.replace(/_/g, " ").replace(/\s+/g, " ").trim();
  return (title === "" ? "Uploaded recording" : title).slice(0, TITLE_MAX);
}

/** The file's modification time when set and not in the future, else now. */
export function proposedTime(lastModified: number | undefined, now: number): Date {
  return lastModified !== undefined && Number.isFinite(lastModified) && lastModified > 0 && lastModified <= now
    ? new Date(lastModified)
    : new Date(now);
}

/** A probed duration as the meeting's length: whole seconds, at least 1; none when unusable. */
export function meetingLength(duration: number): number | undefined {
  return Number.isFinite(duration) && duration > 0 ? Math.max(1, Math.round(duration)) : undefined;
}

const KIB = 1024;
const MIB = 1024 * KIB;
const GIB = 1024 * MIB;

export function formatSize(bytes: number): string {
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(2)} GB`;
  if (bytes >= 100 * MIB) return `${Math.floor(bytes / MIB)} MB`;
  if (bytes >= MIB) return `${(bytes / MIB).toFixed(1)} MB`;
  if (bytes <= 0) return "0 KB";
  return `${Math.max(1, Math.floor(bytes / KIB))} KB`;
}

export function percent(sent: number, size: number): number {
  if (size <= 0) return 0;
  return Math.min(100, Math.floor((sent / size) * 100));
}

export type Phase = "preparing" | "uploading" | "finishing" | "failed";

export function statusLine(item: { phase: Phase; sent: number; size: number; error: string | null }): string {
  switch (item.phase) {
    case "preparing":
      return "Preparing upload…";
    case "uploading":
      return `Uploading · ${percent(item.sent, item.size)}% · ${formatSize(item.sent)} of ${formatSize(item.size)}`;
    case "finishing":
      return "Finishing…";
    case "failed":
      return item.error ?? "The upload didn’t go through.";
  }
}

/** A storage refusal (4xx) as the person reads it; null for an answer worth trying again. */
export function storageRefusal(status: number, body: string): string | null {
  if (status < 400 || status > 499) return null;
  if (status === 413 || body.includes("EntityTooLarge") || /"statusCode"\s*:\s*"?413/.test(body)) {
    return "This file is larger than storage currently accepts.";
  }
  if (/invalidmimetype|mime type/i.test(body)) return "Storage doesn’t accept this kind of file.";
  return "Storage refused this file.";
}

/** The wait before storage attempt `attempt` + 1: attempt² × 2 seconds. */
export function storageRetryDelay(attempt: number): number {
  return attempt * attempt * 2_000;
}

export const STORAGE_ATTEMPTS = 3;
