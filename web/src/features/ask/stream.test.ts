import { describe, expect, it } from "vitest";
import { applyMessage, emptyAnswer } from "./chat";
import { LineSplitter, readAnswerStream, readLine, type StreamMessage } from "./stream";

const bytes = (text: string) => new TextEncoder().encode(text);

/** Every way of cutting the bytes in two, each fed through one splitter. */
function cutsOf(data: Uint8Array): Uint8Array[][] {
  const out: Uint8Array[][] = [];
  for (let i = 0; i <= data.length; i++) out.push([data.slice(0, i), data.slice(i)]);
  return out;
}

describe("line splitting", () => {
  const text = '{"type":"delta","text":"Grüße, 会議 🎉"}\n{"type":"status","label":"Reading"}\n{"type":"ping"}';

  it("gives the same lines wherever the bytes are cut, even inside a character", () => {
    for (const reads of cutsOf(bytes(text))) {
      const splitter = new LineSplitter();
      const lines = [...reads.flatMap((r) => splitter.push(r)), ...splitter.end()];
      expect(lines).toEqual(text.split("\n"));
    }
  });

  it("handles one byte per read and a final line without a line feed", () => {
    const splitter = new LineSplitter();
    const lines = [...Array.from(bytes(text)).flatMap((b) => splitter.push(new Uint8Array([b]))), ...splitter.end()];
    expect(lines).toHaveLength(3);
    expect(JSON.parse(lines[0]).text).toBe("Grüße, 会議 🎉");
  });

  it("drops a blank last piece", () => {
    const splitter = new LineSplitter();
    expect(splitter.push(bytes('{"type":"ping"}\n  '))).toEqual(['{"type":"ping"}']);
    expect(splitter.end()).toEqual([]);
  });
});

describe("reading one line", () => {
  it.each([
    ["blank", "   ", "skip"],
    ["unknown type", '{"type":"confetti","x":1}', "skip"],
    ["delta with a number", '{"type":"delta","text":5}', "skip"],
    ["block that does not validate", '{"type":"ui","block":{"type":"unknown","id":"b"}}', "skip"],
    ["array", '[{"type":"delta"}]', "fail"],
    ["object without type", '{"text":"x"}', "fail"],
    ["number", "42", "fail"],
    ["broken JSON", '{"type":"delta",', "fail"],
    ["delta without text", '{"type":"delta"}', "message"],
    ["error", '{"type":"error"}', "message"],
  ])("%s -> %s", (_name, line, kind) => {
    expect(readLine(line).kind).toBe(kind);
  });

  it("keeps only http(s) addresses in blocks", () => {
    const outcome = readLine(
      JSON.stringify({
        type: "ui",
        block: {
          type: "item_list",
          id: "l",
          title: "Links",
          rows: [
            { title: "web", link: { kind: "external", url: "https://example.com/a" } },
            { title: "script", link: { kind: "external", url: "javascript:alert(1)" } },
            { title: "meeting", link: { kind: "meeting", meeting_id: "m1" } },
          ],
        },
      }),
    );
    expect(outcome.kind).toBe("message");
    const block = outcome.kind === "message" && outcome.message.type === "ui" ? outcome.message.block : null;
    expect(block?.type === "item_list" && block.rows.map((r) => r.link)).toEqual([
      { kind: "external", url: "https://example.com/a" },
      null,
      { kind: "meeting", meeting_id: "m1" },
    ]);
  });
});

function responseOf(chunks: Uint8Array[]): Response {
  return new Response(
    new ReadableStream({
      start(controller) {
        chunks.forEach((c) => controller.enqueue(c));
        controller.close();
      },
    }),
  );
}

describe("reading a whole answer", () => {
  const lines = [
    { type: "session", session_id: "s1" },
    { type: "delta", text: "Hello " },
    { type: "tool", id: "t1", toolkit: "slack", status: "started" },
    { type: "delta", text: "wörld" },
    { type: "tool", id: "t1", toolkit: "slack", status: "succeeded" },
    { type: "sources", citations: [{ meeting_id: "m1", title: "Standup", date: "2026-12-01" }, { title: "no id" }] },
    { type: "done" },
  ];
  const data = bytes(lines.map((l) => JSON.stringify(l)).join("\n"));

  it("builds the same answer from uneven reads", async () => {
    for (const size of [1, 3, 7, 64, data.length]) {
      const chunks: Uint8Array[] = [];
      for (let i = 0; i < data.length; i += size) chunks.push(data.slice(i, i + size));
      const seen: StreamMessage[] = [];
      await readAnswerStream(responseOf(chunks), (m) => seen.push(m));
      const answer = seen.reduce(applyMessage, emptyAnswer("a"));
      expect(answer.content).toBe("Hello wörld");
      expect(answer.toolActivity).toEqual([expect.objectContaining({ id: "t1", status: "succeeded" })]);
      expect(answer.sources).toEqual([]); // "done" without citations empties them
      expect(seen.map((m) => m.type)).toEqual(["session", "delta", "tool", "delta", "tool", "sources", "done"]);
    }
  });

  it("stops at a broken line with its parse failure, after handing on what came before", async () => {
    const seen: string[] = [];
    const read = readAnswerStream(responseOf([bytes('{"type":"delta","text":"a"}\nnot json\n{"type":"delta","text":"b"}\n')]), (m) =>
      seen.push(m.type),
    );
    await expect(read).rejects.toThrow(/JSON/);
    expect(seen).toEqual(["delta"]);
  });

  it("fails without a body", async () => {
    await expect(readAnswerStream(new Response(null), () => {})).rejects.toThrow("Missing response body stream");
  });
});
