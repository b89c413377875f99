import { describe, expect, it } from "vitest";
import { groupTranscript, mergeTranscript, type TranscriptItem } from "./transcript";

const item = (track: string, segment: number, text: string, start_ms: number, final = true): TranscriptItem => ({
  track,
  segment,
  text,
  final,
  start_ms,
  end_ms: start_ms + 500,
});

describe("merging transcript batches", () => {
  const current = [item("mic", 1, "hello", 0), item("system", 1, "hi there", 800)];

  it.each([
    {
      name: "an empty batch changes nothing",
      batch: [],
      texts: ["mic:1 hello", "system:1 hi there"],
    },
    {
      name: "a repeated key with new text replaces the item",
      batch: [item("mic", 1, "hello Tev", 0)],
      texts: ["mic:1 hello Tev", "system:1 hi there"],
    },
    {
      name: "an item without text is ignored",
      batch: [{ track: "mic", segment: 1, final: true, start_ms: 0 }, { track: "mic", segment: 9, text: null, start_ms: 5 }],
      texts: ["mic:1 hello", "system:1 hi there"],
    },
    {
      name: "items out of order are shown by start time, ties by segment",
      batch: [item("mic", 3, "third", 2000), item("mic", 2, "second", 400), item("system", 0, "tie", 400)],
      texts: ["mic:1 hello", "system:0 tie", "mic:2 second", "system:1 hi there", "mic:3 third"],
    },
  ])("$name", ({ batch, texts }) => {
    const merged = mergeTranscript(current, batch);
    expect(merged.map((i) => `${i.track}:${i.segment} ${i.text}`)).toEqual(texts);
  });

  it("answers the same list for an empty batch, so readers are not re-rendered", () => {
    expect(mergeTranscript(current, [])).toBe(current);
  });
});

describe("grouping the transcript by speaker", () => {
  it.each([
    {
      name: "consecutive items of one track form one paragraph",
      items: [item("mic", 1, " Hello ", 0), item("mic", 2, "again", 10)],
      groups: [{ speaker: "You", text: "Hello again", partial: false }],
    },
    {
      name: "another track starts a new paragraph",
      items: [item("mic", 1, "Hello", 0), item("system", 1, "Hi", 10), item("mic", 2, "Bye", 20)],
      groups: [
        { speaker: "You", text: "Hello", partial: false },
        { speaker: "Others", text: "Hi", partial: false },
        { speaker: "You", text: "Bye", partial: false },
      ],
    },
    {
      name: "a partial item makes its paragraph partial",
      items: [item("system", 1, "We ship", 0), item("system", 2, "on Fri", 10, false), item("mic", 1, "ok", 20, false)],
      groups: [
        { speaker: "Others", text: "We ship on Fri", partial: true },
        { speaker: "You", text: "ok", partial: true },
      ],
    },
    {
      name: "blank items are skipped and do not split a paragraph",
      items: [item("mic", 1, "one", 0), item("system", 1, "   ", 5), item("mic", 2, "two", 10)],
      groups: [{ speaker: "You", text: "one two", partial: false }],
    },
  ])("$name", ({ items, groups }) => {
    expect(groupTranscript(items).map(({ speaker, text, partial }) => ({ speaker, text, partial }))).toEqual(groups);
  });
});
