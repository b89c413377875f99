// The live transcript: merging the batches the shell sends, and grouping items into paragraphs
// by speaker for display.

export interface TranscriptItem {
  track: string;
  segment: number;
  text: string;
  final: boolean;
  start_ms: number;
  end_ms?: number;
}

export interface TranscriptGroup {
  key: string;
  speaker: "You" | "Others";
  text: string;
  partial: boolean;
}

export function transcriptKey(item: { track: unknown; segment: unknown }): string {
  return `${String(item.track)}:${String(item.segment)}`;
}

function asItem(value: unknown): TranscriptItem | null {
  if (value === null || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (typeof v.text !== "string") return null;
  return {
    track: typeof v.track === "string" ? v.track : String(v.track),
    segment: typeof v.segment === "number" ? v.segment : Number(v.segment),
    text: v.text,
    final: v.final === true,
    start_ms: typeof v.start_ms === "number" && Number.isFinite(v.start_ms) ? v.start_ms : 0,
    end_ms: typeof v.end_ms === "number" ? v.end_ms : undefined,
  };
}

/**
 * Merges a batch into the current items: an item with text replaces the one of its key or is
 * added; items without text are ignored. The result is ordered by start time, then segment.
 * An empty batch answers the current list itself, so readers see no change.
 */
export function mergeTranscript(current: readonly TranscriptItem[], batch: readonly unknown[]): TranscriptItem[] {
  if (!Array.isArray(batch) || batch.length === 0) return current as TranscriptItem[];
  const byKey = new Map<string, TranscriptItem>();
  for (const item of current) byKey.set(transcriptKey(item), item);
  for (const raw of batch) {
    const item = asItem(raw);
    if (item) byKey.set(transcriptKey(item), item);
  }
  return [...byKey.values()].sort((a, b) => a.start_ms - b.start_ms || a.segment - b.segment);
}

/** Consecutive items of one track form one paragraph; a partial item makes its paragraph partial. */
export function groupTranscript(items: readonly TranscriptItem[]): TranscriptGroup[] {
  const groups: Array<TranscriptGroup & { track: string }> = [];
  for (const item of items) {
    const text = item.text.trim();
    if (text === "") continue;
    const last = groups.at(-1);
    if (last && last.track === item.track) {
      last.text = `${last.text} ${text}`;
      if (!item.final) last.partial = true;
    } else {
      groups.push({
        key: transcriptKey(item),
        track: item.track,
        speaker: item.track === "mic" ? "You" : "Others",
        text,
        partial: !item.final,
      });
    }
  }
  return groups.map(({ track: _track, ...group }) => group);
}
