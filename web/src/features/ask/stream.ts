// The answer stream of Ask and of playbook test runs: UTF-8 text, one JSON object per line.
// Reads arrive cut anywhere (inside a line, inside a multi-byte character); the last line may
// have no line feed.
import { z } from "zod";
import { listOf } from "../../lib/api/readers";
import { blockSchema, citationSchema, type Block, type Citation } from "./blocks";

/** Splits decoded text into lines across reads; the unfinished piece waits for the next read. */
export class LineSplitter {
  private readonly decoder = new TextDecoder("utf-8");
  private rest = "";

  /** The complete lines of this read (a read may end inside a character; it is kept). */
  push(bytes: Uint8Array): string[] {
    const text = this.rest + this.decoder.decode(bytes, { stream: true });
    const lines = text.split("\n");
    this.rest = lines.pop() ?? "";
    return lines;
  }

  /** The end of the stream: the last piece when it is not blank. */
  end(): string[] {
    const last = this.rest + this.decoder.decode();
    this.rest = "";
    return last.trim() === "" ? [] : [last];
  }
}

const toolStatus = z.enum(["started", "succeeded", "failed"]);

const optText = z.string().nullable().optional();

export const streamMessageSchema = z.discriminatedUnion("type", [
  z.object({ type: z.literal("session"), session_id: z.string().min(1) }),
  z.object({ type: z.literal("delta"), text: z.string().default("") }),
  z.object({ type: z.literal("status"), label: z.string() }),
  z.object({ type: z.literal("ping") }),
  z.object({ type: z.literal("sources"), citations: listOf(citationSchema) }),
  z.object({
    type: z.literal("tool"),
    id: z.union([z.string().min(1), z.number().transform(String)]),
    toolkit: optText,
    name: optText,
    label: optText,
    status: toolStatus,
    error: optText,
  }),
  z.object({ type: z.literal("ui"), block: blockSchema }),
  z.object({
    type: z.literal("done"),
    usage: z.unknown().optional(),
    citations: listOf(citationSchema).optional(),
    tools_used: z.unknown().optional(),
  }),
  z.object({
    type: z.literal("error"),
    message: z.string().nullable().optional(),
    code: z.union([z.string(), z.number().transform(String)]).nullable().optional(),
  }),
]);

export type StreamMessage = z.output<typeof streamMessageSchema>;
export type { Block, Citation };

/** What one line means: a message, nothing (blank or an unknown kind), or the end of the answer. */
export type LineOutcome = { kind: "message"; message: StreamMessage } | { kind: "skip" } | { kind: "fail"; error: string };

export function readLine(raw: string): LineOutcome {
  const line = raw.trim();
  if (line === "") return { kind: "skip" };
  let value: unknown;
  try {
    value = JSON.parse(line);
  } catch (e) {
    return { kind: "fail", error: e instanceof Error ? e.message : "The answer could not be read." };
  }
  const parsed = streamMessageSchema.safeParse(value);
  if (parsed.success) return { kind: "message", message: parsed.data };
  // An object with a text type that matches no message (or whose fields do not validate) is
  // a message of a newer service: skipped. Anything else is broken.
  if (value !== null && typeof value === "object" && !Array.isArray(value) && typeof (value as { type?: unknown }).type === "string") {
    return { kind: "skip" };
  }
  return { kind: "fail", error: "The answer could not be read." };
}

export class StreamFailure extends Error {
  constructor(message: string) {
    super(message);
    this.name = "StreamFailure";
  }
}

/**
 * Reads a streamed answer to its end, handing every valid message to `onMessage`. Rejects with
 * a StreamFailure when a line is broken (the rest is not read) or when there is no body.
 */
export async function readAnswerStream(response: Response, onMessage: (message: StreamMessage) => void): Promise<void> {
  if (!response.body) throw new StreamFailure("Missing response body stream");
  const reader = response.body.getReader();
  const splitter = new LineSplitter();
  const handle = (lines: string[]) => {
    for (const line of lines) {
      const outcome = readLine(line);
      if (outcome.kind === "fail") throw new StreamFailure(outcome.error);
      if (outcome.kind === "message") onMessage(outcome.message);
    }
  };
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      handle(splitter.push(value));
    }
    handle(splitter.end());
  } catch (error) {
    reader.cancel().catch(() => {});
    throw error;
  } finally {
    reader.releaseLock();
  }
}
