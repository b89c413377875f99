import { describe, expect, it } from "vitest";
import { mapSegments } from "./editQueue";
import {
  buildTranscript,
  enteredChoice,
  hash32,
  normalizeSpeakerId,
  parseTranscriptText,
  searchTurns,
  speakerChoices,
  speakerColors,
  speakerName,
  SPEAKER_COLORS,
  transcriptAsText,
  turnTime,
} from "./transcript";

const U1 = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

describe("speaker ids", () => {
  it.each([
    ["speaker-3", "SPEAKER_03"],
    ["SPEAKER_03", "SPEAKER_03"],
    ["Speaker 3", "SPEAKER_03"],
    ["speaker3", "SPEAKER_03"],
    ["SPEAKER_112", "SPEAKER_112"],
    ["  ", "NO_SPEAKER"],
    [" Alice ", "Alice"],
    ["Speaker  3", "Speaker  3"],
  ])("%j normalises to %j", (raw, id) => {
    expect(normalizeSpeakerId(raw)).toBe(id);
  });

  it.each([
    ["SPEAKER_03", {}, "Speaker 3"],
    ["SPEAKER_03", { SPEAKER_03: "Dana" }, "Dana"],
    ["SPEAKER_03", { SPEAKER_03: "  " }, "Speaker 3"],
    ["NO_SPEAKER", {}, "No Speaker"],
    ["Alice", {}, "Alice"],
  ])("%s with %j is shown as %s", (id, map, name) => {
    expect(speakerName(id, map as Record<string, string>)).toBe(name);
  });

  it("hashes like a 32-bit h × 31 + code unit", () => {
    expect(hash32("")).toBe(0);
    expect(hash32("ab")).toBe(97 * 31 + 98);
    // Wraps instead of growing: a long name still lands on one of the eight colours.
    const long = "a".repeat(200);
    expect(Number.isInteger(hash32(long))).toBe(true);
    expect(Math.abs(hash32(long))).toBeLessThan(2 ** 31 + 1);
  });
});

describe("turns from segments", () => {
  const meeting = {
    meeting_length: 60,
    transcription: {
      speaker_map: { "speaker-1": "Dana" },
      conversation: {
        transcript_segments: [
          { id: U1, speaker: "SPEAKER_01", text: " Hello there ", start: 0, end: 4 },
          { id: "not-a-uuid", index: 7, speaker: "speaker 2", text: "Hi", start_time: 5 },
          { speaker: "Speaker 2", text: "   " },
          { text: "(music)", start: 20 },
          { speaker: "SPEAKER_01", text: "Bye", start: 50 },
        ],
      },
    },
  };

  it("reads references, speakers, times and ends", () => {
    const { turns, editable } = buildTranscript(meeting);
    expect(editable).toBe(true);
    expect(turns.map((t) => [t.ref, t.speakerId, t.speaker, t.text, t.start, t.end])).toEqual([
      [{ segment_id: U1 }, "SPEAKER_01", "Dana", "Hello there", 0, 4],
      [{ index: 7 }, "SPEAKER_02", "Speaker 2", "Hi", 5, 20],
      [{ index: 3 }, null, null, "(music)", 20, 50],
      [{ index: 4 }, "SPEAKER_01", "Dana", "Bye", 50, 60],
    ]);
  });

  it("never ends a turn before it starts, and falls back to the transcription's duration", () => {
    const { turns } = buildTranscript({
      meeting_length: null,
      transcription: { transcription_duration: 30, transcript_segments: [{ speaker: "A", text: "late", start: 45 }] },
    });
    expect(turns[0].end).toBe(45);
  });

  it("copies and searches the turns", () => {
    const { turns } = buildTranscript(meeting);
    expect(transcriptAsText(turns)).toBe("[0:00] Dana: Hello there\n[0:05] Speaker 2: Hi\n[0:20] (music)\n[0:50] Dana: Bye");
    expect(searchTurns(turns, "  dana ").map((t) => t.text)).toEqual(["Hello there", "Bye"]);
    expect(searchTurns(turns, "HI").map((t) => t.text)).toEqual(["Hi"]);
    expect(turnTime(turns[1])).toBe("0:05 – 0:20");
    expect(turnTime({ start: 3725, end: 3725 })).toBe("1:02:05");
  });
});

describe("which segment list is read", () => {
  const inner = [{ speaker: "SPEAKER_01", text: "inside" }];
  const top = [{ speaker: "SPEAKER_02", text: "at the top" }];
  it.each([
    ["inside only", { conversation: { transcript_segments: inner } }, ["inside"]],
    ["top only", { transcript_segments: top }, ["at the top"]],
    ["an empty top list does not hide the inner one", { transcript_segments: [], conversation: { transcript_segments: inner } }, ["inside"]],
    ["an empty inner list does not hide the top one", { transcript_segments: top, conversation: { transcript_segments: [] } }, ["at the top"]],
    ["both filled: the inner one", { transcript_segments: top, conversation: { transcript_segments: inner } }, ["inside"]],
    ["both empty: the plain text", { transcript_segments: [], conversation: { transcript_segments: [] }, transcript_text: "Ann: plain" }, ["plain"]],
    ["not a list: the plain text", { transcript_segments: "x", transcript_text: "Ann: plain" }, ["plain"]],
  ])("%s", (_name, transcription, texts) => {
    expect(buildTranscript({ transcription }).turns.map((t) => t.text)).toEqual(texts);
    // An edit lands in the list that is shown.
    const edited = mapSegments({ transcription } as Record<string, unknown>, (list) => list.map((s) => ({ ...s, text: "edited" })));
    const shown = buildTranscript(edited as { transcription: unknown }).turns.map((t) => t.text);
    expect(shown.every((t) => t === "edited" || t === "plain")).toBe(true);
  });
});

describe("turns from plain text", () => {
  it("splits paragraphs into turns with times, continuation lines and plain blocks", () => {
    const text = [
      "Recorded in the lab",
      "[01:05] Dana: First point",
      "still Dana",
      "[1:02:03] speaker_2: Second",
      "",
      "A paragraph without any speaker",
      "",
      "Émile O'Brien-Smith: accents and marks",
    ].join("\n");
    const turns = parseTranscriptText(text, { SPEAKER_02: "Lee" });
    expect(turns.map((t) => [t.speaker, t.text, t.start, t.ref])).toEqual([
      [null, "Recorded in the lab", null, null],
      ["Dana", "First point\nstill Dana", 65, null],
      ["Lee", "Second", 3723, null],
      [null, "A paragraph without any speaker", null, null],
      ["Émile O'Brien-Smith", "accents and marks", null, null],
    ]);
  });

  it("is not editable", () => {
    expect(buildTranscript({ transcription: { transcript_text: "A: hi" } }).editable).toBe(false);
  });
});

describe("speaker colours and choices", () => {
  const { turns } = buildTranscript({
    transcription: {
      speaker_map: { SPEAKER_02: "Zoë", SPEAKER_03: "Ann" },
      transcript_segments: [
        { speaker: "SPEAKER_01", text: "a" },
        { speaker: "SPEAKER_02", text: "b" },
        { speaker: "SPEAKER_03", text: "c" },
        { speaker: "SPEAKER_02", text: "d" },
      ],
    },
  });

  it("colours named speakers in order of first appearance, others by hash", () => {
    const color = speakerColors(turns);
    expect(color("zoe")).toBe(SPEAKER_COLORS[0]);
    expect(color(" ANN ")).toBe(SPEAKER_COLORS[1]);
    expect(color("Mira")).toBe(SPEAKER_COLORS[Math.abs(hash32("mira")) % 8]);
  });

  it("offers the turn's own speaker, the named ones, then saved names that are not present", () => {
    const turn = turns[0];
    expect(speakerChoices(turns, turn, ["Ann", "Bea", "bea"])).toEqual([
      { speakerId: "SPEAKER_01", name: "Speaker 1", badge: "Assigned" },
      { speakerId: "SPEAKER_02", name: "Zoë", badge: null },
      { speakerId: "SPEAKER_03", name: "Ann", badge: null },
      { speakerId: null, name: "Bea", badge: null },
    ]);
    expect(speakerChoices(turns, turn, ["Bea"], "zo")).toEqual([
      { speakerId: "SPEAKER_02", name: "Zoë", badge: null },
      { speakerId: null, name: "zo", badge: "New" },
    ]);
    expect(speakerChoices(turns, turn, ["Bea"], "BEA")).toEqual([{ speakerId: null, name: "Bea", badge: null }]);
  });
});

describe("Enter in the speaker popover", () => {
  const { turns } = buildTranscript({
    transcription: {
      speaker_map: { SPEAKER_02: "Dana Lee", SPEAKER_03: "Dan Ortiz" },
      transcript_segments: [
        { speaker: "SPEAKER_01", text: "a" },
        { speaker: "SPEAKER_02", text: "b" },
        { speaker: "SPEAKER_03", text: "c" },
      ],
    },
  });
  const turn = turns[0];
  it.each([
    ["nothing typed, several rows: nothing", "", null],
    ["a full name leaves one row: that row", "dan ortiz", "Dan Ortiz"],
    ["part of one name: the typed, new name", "ortiz", "ortiz"],
    ["several rows match: the typed, new name", "dan", "dan"],
    ["an existing name typed in full among several matches: that speaker", "dana lee", "Dana Lee"],
    ["a name typed with other accents and case: that speaker", "DÁNA LEE", "Dana Lee"],
  ])("%s", (_name, typed, expected) => {
    const choices = speakerChoices(turns, turn, [], typed);
    expect(enteredChoice(choices, null, typed)?.name ?? null).toBe(expected);
  });
  it("a picked row wins over the typed name", () => {
    const choices = speakerChoices(turns, turn, [], "dan");
    expect(enteredChoice(choices, choices[0], "dan")).toBe(choices[0]);
  });
});
