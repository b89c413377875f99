// The "Source" view: the transcript by speaker turns, searched, copied and corrected line by line,
// and the speaker of a line changed or named.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { Check, Copy, MoreHorizontal, Pencil, Search, User, X } from "lucide-react";
import { Fragment, useMemo, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { Button, Chip, IconButton, Input, Menu, MenuItem, Popover, Textarea } from "../../../components/ui";
import { messageOr } from "../../../lib/api/errors";
import type { Meeting } from "../../../lib/api/readers";
import { absentFeatures, queryKeys } from "../../../lib/query";
import { changeFor, type Change, type EditQueue } from "../editQueue";
import { emptyTranscriptText, type PageState } from "../pageState";
import {
  buildTranscript,
  enteredChoice,
  foldName,
  formatClock,
  initials,
  isNamedSpeaker,
  isRawSpeakerId,
  linesLabel,
  searchTurns,
  speakerChoices,
  speakerColors,
  transcriptAsText,
  turnTime,
  type SpeakerChoice,
  type Turn,
} from "../transcript";
import { useApi, useSpeakers } from "../useMeeting";
import { progressText } from "../editQueue";

type Rec = Record<string, unknown>;

function Highlight({ text, query }: { text: string; query: string }) {
  const q = query.trim();
  if (q === "") return <>{text}</>;
  const parts: ReactNode[] = [];
  const lower = text.toLowerCase();
  const needle = q.toLowerCase();
  let at = 0;
  for (let i = lower.indexOf(needle); i >= 0; i = lower.indexOf(needle, at)) {
    parts.push(text.slice(at, i), <mark key={i} className="rounded-sm bg-warning-soft text-fg">{text.slice(i, i + q.length)}</mark>);
    at = i + q.length;
  }
  parts.push(text.slice(at));
  return <>{parts}</>;
}

/** Names a raw speaker id through the speakers path, updating the caches at once. */
const NAME_REFUSED = "Could not save the name. The earlier name is back.";

export function useNameSpeaker(meeting: Meeting, hasSummaries: boolean) {
  const api = useApi();
  const qc = useQueryClient();
  return useMutation({
    // `fromPopover`: a name given in a turn's speaker popover, whose refusal always reads the same.
    mutationFn: ({ assignments, regenerate }: { assignments: Record<string, string | null>; regenerate: boolean; fromPopover?: boolean }) =>
      api.meetings.assignSpeakers(meeting.id, assignments, regenerate && hasSummaries),
    onMutate: ({ assignments }) => {
      const detailKey = queryKeys.meetings.detail(meeting.id);
      const speakersKey = queryKeys.meetings.speakers(meeting.id);
      const detail = qc.getQueryData<Rec>(detailKey);
      const speakers = qc.getQueryData<Rec>(speakersKey);
      qc.setQueryData<Rec>(detailKey, (r) => {
        if (!r) return r;
        const t = (r.transcription ?? {}) as Rec;
        const map = { ...((t.speaker_map as Record<string, string>) ?? {}) };
        for (const [id, name] of Object.entries(assignments)) {
          if (name === null) delete map[id];
          else map[id] = name;
        }
        return { ...r, transcription: { ...t, speaker_map: map } };
      });
      qc.setQueryData<Rec>(speakersKey, (s) => {
        if (!s) return s;
        const list = (s.speakers as Array<Rec>).map((sp) =>
          Object.prototype.hasOwnProperty.call(assignments, sp.speaker_id as string) ? { ...sp, display_name: assignments[sp.speaker_id as string] } : sp,
        );
        return { ...s, speakers: list };
      });
      return { detail, speakers };
    },
    onError: (e, { fromPopover }, context) => {
      qc.setQueryData(queryKeys.meetings.detail(meeting.id), context?.detail);
      qc.setQueryData(queryKeys.meetings.speakers(meeting.id), context?.speakers);
      toast.error(fromPopover ? NAME_REFUSED : messageOr(e, NAME_REFUSED));
    },
    onSettled: () => {
      for (const key of [queryKeys.meetings.detail(meeting.id), queryKeys.meetings.speakers(meeting.id), queryKeys.meetings.summaries(meeting.id)]) {
        void qc.invalidateQueries({ queryKey: key });
      }
    },
  });
}

function SpeakerPopover({
  turn,
  turns,
  record,
  editable,
  savedNames,
  color,
  onEdit,
  onName,
  onNameSpeakers,
}: {
  turn: Turn;
  turns: Turn[];
  record: Rec;
  editable: boolean;
  savedNames: string[];
  color: string | null;
  onEdit(changes: Change[]): void;
  onName(speakerId: string, name: string): void;
  onNameSpeakers(speakerId: string): void;
}) {
  const [open, setOpen] = useState(false);
  const [typed, setTyped] = useState("");
  const canThis = editable && turn.ref !== null;
  const [scope, setScope] = useState<"this" | "all">(canThis ? "this" : "all");
  const [picked, setPicked] = useState<SpeakerChoice | null>(null);
  const choices = speakerChoices(turns, turn, savedNames, typed);
  const sameSpeaker = turns.filter((t) => t.speakerId === turn.speakerId);
  const n = sameSpeaker.length;

  const save = () => {
    const choice = enteredChoice(choices, picked, typed);
    // With nothing chosen the popover stays open: closing would look like a save.
    if (!choice) return;
    setOpen(false);
    if (turn.speakerId === null) return;
    if (choice.speakerId === turn.speakerId || foldName(choice.name) === foldName(turn.speaker ?? "")) return;
    const target = choice.speakerId ?? choice.name;
    const move = (list: Turn[]) =>
      list.filter((t) => t.ref !== null && t.speakerId !== choice.speakerId).map((t) => changeFor(record, t.ref!, { speaker: target }));
    if (scope === "this") {
      onEdit(move([turn]));
    } else if (choice.speakerId !== null) {
      if (editable) onEdit(move(sameSpeaker));
      else if (isNamedSpeaker(choice.name) && isRawSpeakerId(turn.speakerId)) onName(turn.speakerId, choice.name);
    } else if (isRawSpeakerId(turn.speakerId)) {
      onName(turn.speakerId, choice.name);
    } else if (editable) {
      onEdit(move(sameSpeaker));
    }
  };

  return (
    <Popover
      open={open}
      onOpenChange={(o) => {
        setOpen(o);
        if (o) {
          setTyped("");
          setPicked(null);
          setScope(canThis ? "this" : "all");
        }
      }}
      label="Select a speaker"
      className="w-72"
      trigger={
        <button
          type="button"
          className="inline-flex items-center gap-1.5 rounded-md px-1 text-[13px] font-semibold hover:bg-hover focus-visible:outline-2 focus-visible:outline-ring"
        >
          {color ? (
            <span aria-hidden="true" className="inline-flex size-6 items-center justify-center rounded-full text-[9.5px] font-semibold text-white" style={{ background: color }}>
              {initials(turn.speaker ?? "")}
            </span>
          ) : (
            <User aria-hidden="true" className="size-4 text-muted" />
          )}
          {turn.speaker}
        </button>
      }
    >
      <Input
        autoFocus
        aria-label="Search Speakers"
        placeholder="Search Speakers"
        value={typed}
        onChange={(e) => {
          setTyped(e.target.value);
          setPicked(null);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            save();
          }
        }}
      />
      <div role="listbox" aria-label="Select a speaker" className="mt-2 grid max-h-56 gap-0.5 overflow-auto">
        {choices.map((c) => (
          <button
            key={`${c.speakerId ?? ""}:${c.name}`}
            type="button"
            role="option"
            aria-selected={picked === c}
            onClick={() => setPicked(c)}
            className="flex items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-hover aria-selected:bg-hover"
          >
            <span className="flex-1 truncate">{c.name}</span>
            {c.badge && <Chip tone={c.badge === "New" ? "accent" : "neutral"}>{c.badge}</Chip>}
          </button>
        ))}
      </div>
      <fieldset className="m-0 mt-3 grid gap-1 border-0 p-0 text-[13px]">
        <legend className="mb-1 text-xs text-muted">Apply to</legend>
        {canThis && (
          <label className="flex items-center gap-2">
            <input type="radio" checked={scope === "this"} onChange={() => setScope("this")} /> This segment
          </label>
        )}
        <label className="flex items-center gap-2">
          <input type="radio" checked={scope === "all"} onChange={() => setScope("all")} />
          {`All (${n}) ${n === 1 ? "segment" : "segments"} from this speaker`}
        </label>
      </fieldset>
      <div className="mt-3 flex items-center justify-between gap-2">
        <Button
          size="sm"
          variant="ghost"
          onClick={() => {
            setOpen(false);
            if (turn.speakerId !== null) onNameSpeakers(turn.speakerId);
          }}
        >
          Name speakers…
        </Button>
        <Button size="sm" variant="primary" onClick={save}>
          Save
        </Button>
      </div>
    </Popover>
  );
}

function TurnText({ turn, query, editable, onSave }: { turn: Turn; query: string; editable: boolean; onSave(text: string): void }) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(turn.text);
  const start = () => {
    if (!editable) return;
    setText(turn.text);
    setEditing(true);
  };
  const commit = () => {
    setEditing(false);
    onSave(text);
  };
  if (editing) {
    return (
      <div className="grid gap-1">
        <Textarea
          autoFocus
          aria-label="Edit line"
          value={text}
          rows={Math.min(8, Math.max(2, Math.ceil(text.length / 80)))}
          onChange={(e) => setText(e.target.value)}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              commit();
            } else if (e.key === "Escape") {
              e.preventDefault();
              setEditing(false);
            }
          }}
        />
        <p className="m-0 text-xs text-muted">Enter to save · Shift+Enter for a new line · Esc to cancel</p>
      </div>
    );
  }
  return (
    <div className="group flex items-start gap-2">
      <p className="m-0 flex-1 whitespace-pre-wrap text-sm leading-relaxed" onDoubleClick={start}>
        <Highlight text={turn.text} query={query} />
      </p>
      <IconButton
        size="sm"
        className="opacity-0 group-hover:opacity-100 focus-visible:opacity-100"
        label={editable ? `Edit ${turn.speaker ?? "line"} at ${turn.start !== null ? formatClock(turn.start) : "start"}` : "This transcript can’t be edited"}
        icon={<Pencil />}
        disabled={!editable}
        onClick={start}
      />
    </div>
  );
}

export function SourceView({
  meeting,
  record,
  state,
  queue,
  onEdit,
  onRetryEdit,
  onDismissEdit,
  onNameSpeakers,
  onName,
  staleNote,
}: {
  meeting: Meeting;
  record: Rec;
  state: PageState;
  queue: EditQueue;
  onEdit(changes: Change[]): void;
  onRetryEdit(id: number): void;
  onDismissEdit(id: number): void;
  onNameSpeakers(speakerId?: string): void;
  onName(speakerId: string, name: string): void;
  staleNote: ReactNode;
}) {
  const transcript = useMemo(() => buildTranscript(record), [record]);
  const speakers = useSpeakers(meeting.id, transcript.turns.length > 0);
  const [searching, setSearching] = useState(false);
  const [query, setQuery] = useState("");
  const [copied, setCopied] = useState(false);
  const editable = transcript.editable && !absentFeatures.has("transcript-edit");
  const color = useMemo(() => speakerColors(transcript.turns), [transcript.turns]);
  const shown = searching ? searchTurns(transcript.turns, query) : transcript.turns;
  const savedNames = useMemo(() => {
    const s = speakers.data;
    if (!s) return [];
    return [...s.suggested_names.map((x) => x.name), ...(s.self_name ? [s.self_name] : []), ...s.recent_names, ...s.frequent_names.map((x) => x.name)];
  }, [speakers.data]);
  const progress = progressText(queue);

  if (transcript.turns.length === 0) {
    return <p className="m-0 py-6 text-sm text-muted">{emptyTranscriptText(state)}</p>;
  }

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(transcriptAsText(transcript.turns));
      toast("Transcript copied");
      setCopied(true);
      setTimeout(() => setCopied(false), 1500);
    } catch {
      toast.error("Could not copy the transcript.");
    }
  };

  return (
    <div>
      <div className="mb-3 flex items-center gap-1">
        {searching ? (
          <div className="flex flex-1 items-center gap-2">
            <Input
              autoFocus
              leading={<Search />}
              aria-label="Search transcript"
              placeholder="Search transcript"
              value={query}
              onChange={(e) => setQuery(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Escape") {
                  setQuery("");
                  setSearching(false);
                }
              }}
            />
            {query.trim() !== "" && <span className="shrink-0 text-xs text-muted">{linesLabel(shown.length)}</span>}
            <IconButton
              label="Close search"
              icon={<X />}
              onClick={() => {
                setQuery("");
                setSearching(false);
              }}
            />
          </div>
        ) : (
          <>
            <span className="flex-1" />
            <IconButton label="Search transcript" icon={<Search />} onClick={() => setSearching(true)} />
          </>
        )}
        <IconButton label={copied ? "Copied" : "Copy transcript"} icon={copied ? <Check /> : <Copy />} onClick={() => void copy()} />
        <Menu label="More transcript actions" trigger={<IconButton label="More transcript actions" icon={<MoreHorizontal />} />}>
          <MenuItem onSelect={() => onNameSpeakers()}>Name speakers…</MenuItem>
        </Menu>
      </div>
      {progress && (
        <p role="status" className="mb-2 text-xs text-muted">
          {progress}
        </p>
      )}
      {queue.failed.map((edit) => (
        <div key={edit.id} role="alert" className="mb-2 flex items-center gap-2 rounded-md bg-danger-soft px-3 py-2 text-[13px]">
          <span className="flex-1">An edit couldn’t be saved.</span>
          <Button size="sm" variant="ghost" onClick={() => onRetryEdit(edit.id)}>
            Retry
          </Button>
          <Button size="sm" variant="ghost" onClick={() => onDismissEdit(edit.id)}>
            Dismiss
          </Button>
        </div>
      ))}
      {staleNote}
      {searching && query.trim() !== "" && shown.length === 0 && <p className="text-sm text-muted">{`No line says “${query.trim()}”.`}</p>}
      <ol className="m-0 grid list-none gap-4 p-0">
        {shown.map((turn) => {
          const time = turnTime(turn);
          const named = turn.speaker !== null && isNamedSpeaker(turn.speaker);
          return (
            <li key={turn.key} className="grid gap-1">
              {turn.speaker !== null ? (
                <div className="flex items-center gap-2">
                  <SpeakerPopover
                    turn={turn}
                    turns={transcript.turns}
                    record={record}
                    editable={editable}
                    savedNames={savedNames}
                    color={named ? color(turn.speaker) : null}
                    onEdit={onEdit}
                    onName={onName}
                    onNameSpeakers={onNameSpeakers}
                  />
                  {time && <span className="text-xs tabular-nums text-muted">{time}</span>}
                </div>
              ) : (
                time && <span className="text-xs tabular-nums text-muted">{time}</span>
              )}
              <TurnText
                turn={turn}
                query={searching ? query : ""}
                editable={editable && turn.ref !== null}
                onSave={(text) => {
                  const t = text.trim();
                  if (t === "" || t === turn.text || turn.ref === null) return;
                  onEdit([changeFor(record, turn.ref, { text: t })]);
                }}
              />
            </li>
          );
        })}
      </ol>
      <Fragment />
    </div>
  );
}
