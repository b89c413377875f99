// A meeting's transcript as the page shows it: turns built from the record's segments or from its
// plain text, speaker ids normalised and named, colours, times and the copied text.
import { readTranscription, type TranscriptSegment } from "../../lib/api/readers";

export type SegmentRef = { segment_id: string } | { index: number };

export interface Turn {
  /** Stable within one build: the reference's text, or the position. */
  key: string;
  /** A plain block has no speaker. */
  speakerId: string | null;
  speaker: string | null;
  text: string;
  start: number | null;
  end: number | null;
  ref: SegmentRef | null;
  isUser: boolean;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const NUMBERED = /^speaker(?:[_ -]?)(\d+)$/i;
const RAW_ID = /^SPEAKER_(\d+)$/;

/** "speaker-3", "SPEAKER_03" and "Speaker 3" are one speaker: "SPEAKER_03". Blank is "NO_SPEAKER". */
export function normalizeSpeakerId(raw: unknown): string {
  const id = typeof raw === "string" ? raw.trim() : "";
  if (id === "") return "NO_SPEAKER";
  const m = NUMBERED.exec(id);
  if (m) return `SPEAKER_${m[1].padStart(2, "0")}`;
  return id;
}

/** A numbered id's number without leading zeros, or null. */
export function speakerNumber(id: string): string | null {
  const m = RAW_ID.exec(id);
  return m ? String(Number(m[1])) : null;
}

export function isRawSpeakerId(id: string): boolean {
  return RAW_ID.test(id);
}

/** The speaker map with its keys normalised; blank names are left out. */
export function normalizeSpeakerMap(map: Record<string, unknown>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [key, name] of Object.entries(map)) {
    if (typeof name === "string" && name.trim() !== "") out[normalizeSpeakerId(key)] = name.trim();
  }
  return out;
}

export function speakerName(id: string, map: Record<string, string>): string {
  const named = map[id];
  if (named !== undefined && named.trim() !== "") return named.trim();
  const n = speakerNumber(id);
  if (n !== null) return `Speaker ${n}`;
  if (id === "NO_SPEAKER") return "No Speaker";
  return id;
}

/** A name the person gave (not "Speaker N" nor "No Speaker"). */
export function isNamedSpeaker(name: string): boolean {
  return !/^Speaker \d+$/.test(name) && name !== "No Speaker";
}

/** Java-style 32-bit string hash: h = h × 31 + code unit, wrapping. */
export function hash32(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return h;
}

/** Names compared with accents removed, trimmed and lower-cased. */
export function foldName(name: string): string {
  return name.normalize("NFD").replace(/\p{M}/gu, "").trim().toLowerCase();
}

export const SPEAKER_COLORS = ["#6d12f5", "#3478f6", "#0f9f6e", "#e8590c", "#d6336c", "#0b7285", "#9c36b5", "#c2410c"] as const;

/**
 * The colours of named speakers: in the order they first speak, cycling; a name that does not
 * speak takes the colour its hash picks.
 */
export function speakerColors(turns: readonly Turn[]): (name: string) => string {
  const order = new Map<string, number>();
  for (const t of turns) {
    if (t.speaker === null || !isNamedSpeaker(t.speaker)) continue;
    const key = foldName(t.speaker);
    if (!order.has(key)) order.set(key, order.size);
  }
  return (name: string) => {
    const key = foldName(name);
    const i = order.get(key);
    return SPEAKER_COLORS[i !== undefined ? i % 8 : Math.abs(hash32(key)) % 8];
  };
}

/** The colour of any speaker name, by its hash (the naming dialog's avatars). */
export function hashedColor(name: string): string {
  return SPEAKER_COLORS[Math.abs(hash32(name)) % 8];
}

export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  const letters = words.length > 1 ? [words[0], words[words.length - 1]] : words;
  return letters.map((w) => Array.from(w)[0]?.toUpperCase() ?? "").join("");
}

/** Seconds as m:ss, or h:mm:ss from an hour on. */
export function formatClock(seconds: number): string {
  const total = Math.max(0, Math.floor(seconds));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

export function turnTime(turn: Pick<Turn, "start" | "end">): string | null {
  if (turn.start === null) return null;
  return turn.end !== null && turn.end > turn.start ? `${formatClock(turn.start)} – ${formatClock(turn.end)}` : formatClock(turn.start);
}

function segmentRef(segment: TranscriptSegment, position: number): SegmentRef {
  if (typeof segment.id === "string" && UUID.test(segment.id)) return { segment_id: segment.id };
  if (typeof segment.index === "number" && Number.isInteger(segment.index) && segment.index >= 0) return { index: segment.index };
  return { index: position };
}

export function refKey(ref: SegmentRef): string {
  return "segment_id" in ref ? `id:${ref.segment_id}` : `index:${ref.index}`;
}

/** Whether a segment of the record is the one a reference names. */
export function segmentMatches(segment: { id?: unknown; index?: unknown }, position: number, ref: SegmentRef): boolean {
  if ("segment_id" in ref) return segment.id === ref.segment_id;
  if (typeof segment.index === "number" && Number.isInteger(segment.index) && segment.index >= 0) return segment.index === ref.index;
  return position === ref.index;
}

const TIME = String.raw`\d{1,2}:\d{2}(?::\d{2})?`;
const TURN_LINE = new RegExp(String.raw`^(?:\[(${TIME})\] )?(\p{L}[\p{L}\p{M}\p{N} _.'-]{0,78}):(?:\s+|$)(.*)$`, "u");

function clockSeconds(text: string): number {
  return text.split(":").reduce((sum, part) => sum * 60 + Number(part), 0);
}

/** Turns of a plain transcript: a line "[m:ss] Name: words" starts a turn; they have no reference. */
export function parseTranscriptText(text: string, map: Record<string, string>): Turn[] {
  const turns: Turn[] = [];
  const paragraphs = text.replace(/\r\n?/g, "\n").split(/\n[ \t]*\n/);
  for (const paragraph of paragraphs) {
    let current: Turn | null = null;
    const plain: string[] = [];
    const flushPlain = () => {
      const body = plain.join("\n").trim();
      if (body !== "") turns.push(block(body, turns.length));
      plain.length = 0;
    };
    for (const line of paragraph.split("\n")) {
      const m = TURN_LINE.exec(line.trim());
      if (m) {
        if (current === null) flushPlain();
        const id = normalizeSpeakerId(m[2]);
        current = {
          key: `text:${turns.length}`,
          speakerId: id,
          speaker: speakerName(id, map),
          text: m[3],
          start: m[1] === undefined ? null : clockSeconds(m[1]),
          end: null,
          ref: null,
          isUser: false,
        };
        turns.push(current);
      } else if (current !== null) {
        current.text += `\n${line}`;
      } else {
        plain.push(line);
      }
    }
    if (current === null) flushPlain();
  }
  return turns.map((t) => ({ ...t, text: t.text.trim() })).filter((t) => t.text !== "");
}

function block(text: string, position: number): Turn {
  return { key: `text:${position}`, speakerId: null, speaker: null, text, start: null, end: null, ref: null, isUser: false };
}

/** Ends: a turn without one ends where the next starts; the last at the meeting's length. */
function fillEnds(turns: Turn[], length: number | null): Turn[] {
  return turns.map((t, i) => {
    if (t.end !== null || t.start === null) return t;
    const next = turns.slice(i + 1).find((n) => n.start !== null)?.start ?? null;
    const end = i === turns.length - 1 || next === null ? length : next;
    return end === null ? t : { ...t, end: Math.max(end, t.start) };
  });
}

export interface Transcript {
  turns: Turn[];
  /** Whether the turns carry references (segments), so they can be edited. */
  editable: boolean;
  speakerMap: Record<string, string>;
}

/** The transcript of a meeting record. */
export function buildTranscript(meeting: { transcription?: unknown; meeting_length?: number | null }): Transcript {
  const t = readTranscription(meeting.transcription);
  const map = normalizeSpeakerMap(t.speakerMap);
  const length = meeting.meeting_length ?? t.duration ?? null;
  if (t.segments.length > 0) {
    const turns: Turn[] = [];
    t.segments.forEach((segment, position) => {
      if (segment.text.trim() === "") return;
      const ref = segmentRef(segment, position);
      const hasSpeaker = typeof segment.speaker === "string";
      const id = hasSpeaker ? normalizeSpeakerId(segment.speaker) : null;
      turns.push({
        key: refKey(ref),
        speakerId: id,
        speaker: id === null ? null : speakerName(id, map),
        text: segment.text.trim(),
        start: segment.start,
        end: segment.end,
        ref,
        isUser: segment.is_user,
      });
    });
    return { turns: fillEnds(turns, length), editable: true, speakerMap: map };
  }
  if (t.transcriptText !== null && t.transcriptText.trim() !== "") {
    return { turns: fillEnds(parseTranscriptText(t.transcriptText, map), length), editable: false, speakerMap: map };
  }
  return { turns: [], editable: false, speakerMap: map };
}

/** The transcript as copied: "[start] Speaker: text", one turn a line. */
export function transcriptAsText(turns: readonly Turn[]): string {
  return turns
    .map((t) => {
      const time = t.start !== null ? `[${formatClock(t.start)}] ` : "";
      const who = t.speaker !== null ? `${t.speaker}: ` : "";
      return `${time}${who}${t.text.trim()}`;
    })
    .join("\n");
}

/** The turns whose text or speaker contains the search, ignoring case. */
export function searchTurns(turns: readonly Turn[], query: string): Turn[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [...turns];
  return turns.filter((t) => t.text.toLowerCase().includes(q) || (t.speaker ?? "").toLowerCase().includes(q));
}

export function linesLabel(n: number): string {
  return `${n} ${n === 1 ? "line" : "lines"}`;
}

export interface SpeakerChoice {
  /** A speaker present in the transcript, or null for a name alone. */
  speakerId: string | null;
  name: string;
  badge: "Assigned" | "New" | null;
}

/**
 * The choices of a turn's speaker popover: its own speaker first, then the other named speakers
 * in order of first appearance, then saved names that match no speaker present; typing filters
 * them (accents and case ignored) and offers the typed name when none equals it.
 */
export function speakerChoices(turns: readonly Turn[], turn: Turn, savedNames: readonly string[], typed = ""): SpeakerChoice[] {
  const seen = new Set<string>();
  const choices: SpeakerChoice[] = [];
  if (turn.speakerId !== null && turn.speaker !== null) {
    choices.push({ speakerId: turn.speakerId, name: turn.speaker, badge: "Assigned" });
    seen.add(turn.speakerId);
  }
  const presentNames = new Set<string>();
  for (const t of turns) {
    if (t.speaker !== null) presentNames.add(foldName(t.speaker));
    if (t.speakerId === null || t.speaker === null || seen.has(t.speakerId) || !isNamedSpeaker(t.speaker)) continue;
    seen.add(t.speakerId);
    choices.push({ speakerId: t.speakerId, name: t.speaker, badge: null });
  }
  const savedSeen = new Set<string>();
  for (const name of savedNames) {
    const key = foldName(name);
    if (key === "" || presentNames.has(key) || savedSeen.has(key)) continue;
    savedSeen.add(key);
    choices.push({ speakerId: null, name: name.trim(), badge: null });
  }
  const q = foldName(typed);
  if (q === "") return choices;
  const kept = choices.filter((c) => foldName(c.name).includes(q));
  if (!kept.some((c) => foldName(c.name) === q)) kept.push({ speakerId: null, name: typed.trim(), badge: "New" });
  return kept;
}

/**
 * What Enter (or Save without a picked row) takes in the speaker popover: the row the person
 * picked, else the only row left, else the row that carries the typed name (an existing name
 * typed in full, or the new one). Nothing when nothing is typed and several rows remain.
 */
export function enteredChoice(choices: readonly SpeakerChoice[], picked: SpeakerChoice | null, typed: string): SpeakerChoice | null {
  if (picked) return picked;
  if (choices.length === 1) return choices[0];
  const q = foldName(typed);
  if (q === "") return null;
  return choices.find((c) => foldName(c.name) === q) ?? null;
}

/** The summary of the lines chosen in the naming dialog: "All N lines" or "K of N lines". */
export function chosenLinesLabel(chosen: number, total: number): string {
  return chosen === total ? `All ${total} lines` : `${chosen} of ${total} lines`;
}
