import { describe, expect, it } from "vitest";
import { detectKind, formatSize, meetingLength, proposedTime, proposedTitle, refusal, statusLine, storageRefusal } from "./fileKind";

function head(...parts: Array<string | number[]>): Uint8Array {
  const bytes: number[] = [];
  for (const p of parts) bytes.push(...(typeof p === "string" ? [...p].map((c) => c.charCodeAt(0)) : p));
  while (bytes.length < 16) bytes.push(0);
  return new Uint8Array(bytes.slice(0, 16));
}
const SIZE = [0, 0, 0, 0x20];

describe("file kind from the first 16 bytes", () => {
  it.each([
    ["QuickTime brand", head(SIZE, "ftypqt  "), "clip.mp4", "mov", "video/quicktime"],
    ["M4A brand", head(SIZE, "ftypM4A "), "talk.bin", "m4a", "audio/mp4"],
    ["M4B brand", head(SIZE, "ftypM4B "), "book", "m4a", "audio/mp4"],
    ["other brand named .m4a", head(SIZE, "ftypisom"), "Talk.M4A", "m4a", "audio/mp4"],
    ["other brand named .mov", head(SIZE, "ftypisom"), "clip.MOV", "mov", "video/quicktime"],
    ["other brand named .mp4", head(SIZE, "ftypisom"), "clip.mp4", "mp4", "video/mp4"],
    ["RIFF WAVE", head("RIFF", [1, 2, 3, 4], "WAVE"), "a.wav", "wav", "audio/wav"],
    ["Ogg", head("OggS"), "a.opus", "ogg", "audio/ogg"],
    ["FLAC", head("fLaC"), "a.flac", "flac", "audio/flac"],
    ["Matroska named .weba", head([0x1a, 0x45, 0xdf, 0xa3]), "a.weba", "webm", "audio/webm"],
    ["Matroska", head([0x1a, 0x45, 0xdf, 0xa3]), "a.webm", "webm", "video/webm"],
    ["ID3 tag", head("ID3", [4]), "a.mp3", "mp3", "audio/mpeg"],
    ["ADTS sync", head([0xff, 0xf1]), "a.aac", "aac", "audio/aac"],
    ["MPEG audio sync", head([0xff, 0xfb]), "a.mp3", "mp3", "audio/mpeg"],
  ])("%s", (_name, bytes, name, kind, contentType) => {
    expect(detectKind(bytes, name)).toEqual({ kind, contentType });
  });

  it.each([
    ["fewer than 4 bytes", new Uint8Array([0x49, 0x44, 0x33])],
    ["RIFF that is not WAVE", head("RIFF", [0, 0, 0, 0], "AVI ")],
    ["a text file", head("hello world")],
  ])("refuses %s", (_name, bytes) => {
    expect(detectKind(bytes, "x.mp3")).toBeNull();
  });
});

describe("checking and proposing", () => {
  it.each([
    [0, { kind: "mp3", contentType: "audio/mpeg" }, "This file is empty."],
    [524_288_001, { kind: "mp3", contentType: "audio/mpeg" }, "This file is larger than 500 MB."],
    [524_288_000, { kind: "mp3", contentType: "audio/mpeg" }, null],
    [10, null, "This isn’t an audio or video file Tev can transcribe."],
  ] as const)("a file of %s bytes", (size, kind, text) => {
    expect(refusal(size, kind)).toBe(text);
  });

  it.each([
    ["team__weekly_sync.m4a", "team weekly sync"],
    ["  notes.final.mp3", "notes.final"],
    ["___.wav", "Uploaded recording"],
    [".hidden", ".hidden"],
    [`${"a".repeat(300)}.mp3`, "a".repeat(255)],
  ])("title of %s", (name, title) => {
    expect(proposedTitle(name)).toBe(title);
  });

  it("proposes the file's time unless it is missing or in the future", () => {
    const now = Date.parse("2026-03-02T12:00:00Z");
    expect(proposedTime(now - 1000, now).getTime()).toBe(now - 1000);
    expect(proposedTime(now + 1000, now).getTime()).toBe(now);
    expect(proposedTime(0, now).getTime()).toBe(now);
    expect([meetingLength(0.4), meetingLength(61.5), meetingLength(Infinity), meetingLength(NaN)]).toEqual([1, 62, undefined, undefined]);
  });
});

describe("queue texts", () => {
  it.each([
    [0, "0 KB"],
    [100, "1 KB"],
    [5 * 1024, "5 KB"],
    [1.5 * 1024 * 1024, "1.5 MB"],
    [150 * 1024 * 1024 + 5, "150 MB"],
    [2.5 * 1024 ** 3, "2.50 GB"],
  ])("%s bytes read %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it("shows each phase", () => {
    const item = { sent: 512 * 1024, size: 2 * 1024 * 1024, error: null };
    expect(statusLine({ ...item, phase: "preparing" })).toBe("Preparing upload…");
    expect(statusLine({ ...item, phase: "uploading" })).toBe("Uploading · 25% · 512 KB of 2.0 MB");
    expect(statusLine({ ...item, phase: "finishing" })).toBe("Finishing…");
    expect(statusLine({ ...item, phase: "failed" })).toBe("The upload didn’t go through.");
  });

  it.each([
    [413, "", "This file is larger than storage currently accepts."],
    [400, '{"statusCode":"413","error":"Payload too large"}', "This file is larger than storage currently accepts."],
    [400, "<Code>EntityTooLarge</Code>", "This file is larger than storage currently accepts."],
    [415, '{"error":"InvalidMimeType"}', "Storage doesn’t accept this kind of file."],
    [400, "mime TYPE not allowed", "Storage doesn’t accept this kind of file."],
    [403, "<Code>AccessDenied</Code>", "Storage refused this file."],
    [500, "", null],
    [302, "", null],
  ])("storage answer %s %s", (status, body, text) => {
    expect(storageRefusal(status, body)).toBe(text);
  });
});
