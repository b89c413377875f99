// The dialog "Name speakers": a card per voice with its samples, a name field and saved names.
import { ChevronDown } from "lucide-react";
import { useState } from "react";
import { Button, Chip, Dialog, EmptyState, ErrorState, Input, Popover, SkeletonRows } from "../../../components/ui";
import { chosenLinesLabel, foldName, formatClock, hashedColor, initials, normalizeSpeakerId, type Turn } from "../transcript";
import { useSpeakers } from "../useMeeting";

interface Speaker {
  speaker_id: string;
  label: string;
  display_name: string | null;
  snippets: Array<{ text: string; start: number | null }>;
  first_seen_at: string | null;
}

/** When the speaker's first turn in the transcript begins (the samples need not include it). */
function firstSpeaks(speakerId: string, turns: readonly Turn[]): string | null {
  const id = normalizeSpeakerId(speakerId);
  const first = turns.find((t) => t.speakerId === id)?.start ?? null;
  return first === null ? null : formatClock(first);
}

/** "Apply to": which of the speaker's lines a new name goes on (all of them unless narrowed). */
function LinePicker({ lines, chosen, onChange }: { lines: Turn[]; chosen: ReadonlySet<string>; onChange(next: Set<string>): void }) {
  return (
    <div className="mt-2 flex items-center gap-2 text-[13px]">
      <span className="text-muted">Apply to: </span>
      <Popover
        label="Lines of this speaker"
        className="w-80"
        trigger={
          <Button size="sm" variant="ghost">
            {chosenLinesLabel(chosen.size, lines.length)}
            <ChevronDown />
          </Button>
        }
      >
        <div className="mb-2 flex gap-2">
          <Button size="sm" onClick={() => onChange(new Set(lines.map((l) => l.key)))}>
            All
          </Button>
          <Button size="sm" onClick={() => onChange(new Set())}>
            None
          </Button>
        </div>
        <ul className="m-0 grid max-h-60 list-none gap-1 overflow-auto p-0">
          {lines.map((l) => (
            <li key={l.key}>
              <label className="flex items-start gap-2 rounded-md px-1 py-1 hover:bg-hover">
                <input
                  type="checkbox"
                  className="mt-0.5"
                  checked={chosen.has(l.key)}
                  onChange={(e) => {
                    const next = new Set(chosen);
                    if (e.target.checked) next.add(l.key);
                    else next.delete(l.key);
                    onChange(next);
                  }}
                />
                <span className="min-w-0 text-[13px]">
                  {l.start !== null && <span className="mr-1.5 tabular-nums text-muted">{formatClock(l.start)}</span>}
                  {l.text}
                </span>
              </label>
            </li>
          ))}
        </ul>
      </Popover>
    </div>
  );
}

function SpeakerCard({
  speaker,
  others,
  chips,
  selfName,
  hasSummaries,
  lines,
  turns,
  onSave,
  onSaveLines,
}: {
  speaker: Speaker;
  others: Speaker[];
  chips: Array<{ name: string; tag: string }>;
  selfName: string | null;
  hasSummaries: boolean;
  /** The speaker's lines that can be edited one by one (none when the transcript can't be edited). */
  lines: Turn[];
  /** Every turn of the transcript. */
  turns: Turn[];
  onSave(name: string | null, regenerate: boolean): void;
  onSaveLines(name: string, lines: Turn[]): void;
}) {
  const current = speaker.display_name ?? "";
  const [name, setName] = useState(current);
  const [chosen, setChosen] = useState<Set<string>>(() => new Set(lines.map((l) => l.key)));
  const someLines = lines.length > 1 && chosen.size < lines.length;
  const [regenerate, setRegenerate] = useState(true);
  const shown = speaker.display_name ?? speaker.label;
  const time = firstSpeaks(speaker.speaker_id, turns);
  const typed = name.trim();
  const clash = others.find((o) => o.display_name && foldName(o.display_name) === foldName(typed) && typed !== "");
  const selfClash =
    selfName && foldName(typed) === foldName(selfName) ? others.find((o) => o.display_name && foldName(o.display_name) === foldName(selfName)) : undefined;
  const warning = selfClash
    ? `${selfClash.display_name} is already you in this recording. Saving puts your name on two speakers.`
    : clash
      ? `${clash.display_name} already has this name. Saving gives two speakers the same name.`
      : null;
  const search = chips.length > 10;
  const visible = search && typed !== "" ? chips.filter((c) => foldName(c.name).includes(foldName(typed))) : chips.slice(0, search ? 10 : chips.length);
  return (
    <section aria-label={shown} className="rounded-[12px] border border-line p-3">
      <div className="flex items-center gap-3">
        <span aria-hidden="true" className="inline-flex size-8 items-center justify-center rounded-full text-xs font-semibold text-white" style={{ background: hashedColor(shown) }}>
          {initials(shown)}
        </span>
        <div className="min-w-0">
          <p className="m-0 truncate text-sm font-medium">{shown}</p>
          <p className="m-0 text-xs text-muted">
            {speaker.display_name ? speaker.label : "Not named yet"}
            {time && ` · first speaks at ${time}`}
          </p>
        </div>
      </div>
      {speaker.snippets.length > 0 && (
        <ul className="my-2 grid list-none gap-1 p-0">
          {speaker.snippets.slice(0, 3).map((s, i) => (
            <li key={i} className="text-[13px] text-muted">
              {s.start !== null && <span className="mr-2 tabular-nums">{formatClock(s.start)}</span>}“{s.text}”
            </li>
          ))}
        </ul>
      )}
      <Input
        aria-label={`Name for ${shown}`}
        placeholder={search ? "Search names or type a new one" : "Type a name"}
        value={name}
        maxLength={80}
        onChange={(e) => setName(e.target.value)}
      />
      <div className="mt-2 flex flex-wrap gap-1">
        {visible.map((c) => (
          <button key={c.name} type="button" onClick={() => setName(c.name)} className="rounded-full focus-visible:outline-2 focus-visible:outline-ring">
            <Chip tone={foldName(c.name) === foldName(typed) ? "accent" : "neutral"}>
              {c.name} <span className="opacity-70">{c.tag}</span>
            </Chip>
          </button>
        ))}
        {search && typed !== "" && visible.length === 0 && <p className="m-0 text-xs text-muted">{`No saved name matches. Save to use “${typed}”.`}</p>}
      </div>
      {warning && (
        <p role="alert" className="m-0 mt-2 text-xs text-warning">
          {warning}
        </p>
      )}
      {lines.length > 1 && <LinePicker lines={lines} chosen={chosen} onChange={setChosen} />}
      {someLines && <p className="m-0 mt-1 text-xs text-muted">{`The name goes on the chosen lines only; the rest stay ${shown}.`}</p>}
      {hasSummaries && !someLines && (
        <label className="mt-2 flex items-center gap-2 text-[13px]">
          <input type="checkbox" checked={regenerate} onChange={(e) => setRegenerate(e.target.checked)} />
          Regenerate the summary with these names
        </label>
      )}
      <div className="mt-3 flex items-center justify-end gap-2">
        {hasSummaries && regenerate && !someLines && <span className="mr-auto text-xs text-muted">The summary will be written again.</span>}
        {speaker.display_name && !someLines && (
          <Button size="sm" variant="ghost" onClick={() => onSave(null, regenerate)}>
            Remove name
          </Button>
        )}
        {someLines ? (
          <Button
            size="sm"
            variant="primary"
            disabled={typed === "" || typed === current || chosen.size === 0}
            onClick={() => onSaveLines(typed, lines.filter((l) => chosen.has(l.key)))}
          >
            Apply to chosen lines
          </Button>
        ) : (
          <Button size="sm" variant="primary" disabled={typed === "" || typed === current} onClick={() => onSave(typed, regenerate)}>
            {warning ? "Use this name anyway" : "Save name"}
          </Button>
        )}
      </div>
    </section>
  );
}

export function NameSpeakersDialog({
  meetingId,
  open,
  onOpenChange,
  firstSpeakerId,
  hasSummaries,
  turns,
  linesEditable,
  onName,
  onEditLines,
}: {
  meetingId: string;
  open: boolean;
  onOpenChange(open: boolean): void;
  firstSpeakerId?: string;
  hasSummaries: boolean;
  /** The transcript's turns, for naming some lines only. */
  turns: Turn[];
  linesEditable: boolean;
  onName(speakerId: string, name: string | null, regenerate: boolean): void;
  /** Moves the given lines to the name (a transcript edit). */
  onEditLines(lines: Turn[], name: string): void;
}) {
  const speakers = useSpeakers(meetingId, open);
  const data = speakers.data;
  // The speaker chosen in the transcript comes first (its id as the transcript writes it).
  const first = (s: Speaker) => firstSpeakerId !== undefined && normalizeSpeakerId(s.speaker_id) === normalizeSpeakerId(firstSpeakerId);
  const list = data ? [...data.speakers].sort((a, b) => Number(first(b)) - Number(first(a))) : [];
  return (
    <Dialog open={open} onOpenChange={onOpenChange} title="Name speakers" description="Give each voice a name. Names show in the transcript and the notes." width="lg">
      {speakers.isPending && <SkeletonRows rows={3} label="Loading speakers" />}
      {speakers.isError && <ErrorState compact title="Could not load speakers for this meeting." onRetry={() => void speakers.refetch()} />}
      {data && list.length === 0 && <EmptyState title="No speakers found yet. Wait for transcription to finish." />}
      <div className="grid gap-3">
        {list.map((s) => {
          const seen = new Set<string>();
          const chips: Array<{ name: string; tag: string }> = [];
          const add = (name: string, tag: string) => {
            const key = foldName(name);
            if (key === "" || seen.has(key)) return;
            seen.add(key);
            chips.push({ name, tag });
          };
          if (s.display_name) add(s.display_name, "Now");
          data!.suggested_names.forEach((x) => add(x.name, x.source === "calendar" ? "Calendar" : "From the notes"));
          if (data!.self_name) add(data!.self_name, "You");
          data!.recent_names.forEach((x) => add(x, "Recent"));
          data!.frequent_names.forEach((x) => add(x.name, `Used ${x.count} ${x.count === 1 ? "time" : "times"}`));
          return (
            <SpeakerCard
              key={s.speaker_id}
              speaker={s}
              others={list.filter((o) => o.speaker_id !== s.speaker_id)}
              chips={chips}
              selfName={data!.self_name}
              hasSummaries={hasSummaries}
              lines={linesEditable ? turns.filter((t) => t.ref !== null && t.speakerId === normalizeSpeakerId(s.speaker_id)) : []}
              turns={turns}
              onSave={(name, regenerate) => onName(s.speaker_id, name, regenerate)}
              onSaveLines={(name, lines) => onEditLines(lines, name)}
            />
          );
        })}
      </div>
    </Dialog>
  );
}
