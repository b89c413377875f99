// "Which meeting?": picks a meeting whose transcript is done, for a playbook that reads one.
import { useQuery } from "@tanstack/react-query";
import { Search } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { messageOr } from "../../lib/api/errors";
import { parseTime, SEARCH_BUCKETS, searchBucket } from "../../lib/dates";
import type { Meeting } from "../../lib/api/readers";
import { Button, Dialog, Input, SkeletonRows, cn } from "../../components/ui";
import { useApi } from "../../lib/api/useApi";

export interface PickedMeeting {
  id: string;
  title: string;
}

/** Only meetings whose transcript is done can be read by a playbook. */
export function transcriptDone(m: Meeting): boolean {
  if (m.discarded) return false;
  if (m.transcript_outcome === "no_speech") return false;
  if (m.transcribe_status !== null) return m.transcribe_status === "completed";
  return (m.status ?? m.processing_status) === "completed";
}

function meetingTime(m: Meeting): Date | null {
  const value = m.recorded_at ?? m.created_at;
  const d = value ? new Date(value) : null;
  return d && !Number.isNaN(d.getTime()) ? d : null;
}

function whenText(d: Date | null, now: Date): string {
  if (!d) return "";
  const today = d.toDateString() === now.toDateString();
  return today ? d.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" }) : d.toLocaleDateString(undefined, { month: "short", day: "numeric" });
}

export function MeetingPicker({
  open,
  onOpenChange,
  title = "Which meeting?",
  description,
  onPick,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title?: string;
  description: string;
  onPick: (meeting: PickedMeeting) => void;
}) {
  const service = useApi();
  const [typed, setTyped] = useState("");
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState(0);
  const pendingEnter = useRef<string | null>(null);
  const picked = useRef(false);

  useEffect(() => {
    if (open) {
      setTyped("");
      setQuery("");
      setHighlight(0);
      picked.current = false;
      pendingEnter.current = null;
    }
  }, [open]);

  useEffect(() => {
    const t = setTimeout(() => setQuery(typed.trim()), 250);
    return () => clearTimeout(t);
  }, [typed]);

  const list = useQuery({
    queryKey: ["meetings", "list", { q: query, limit: 50, picker: true }],
    queryFn: ({ signal }) => service.meetings.list({ q: query || undefined, limit: 50 }, signal),
    enabled: open,
  });

  const now = useMemo(() => new Date(), [list.data]);
  const meetings = useMemo(() => (list.data?.results ?? []).filter(transcriptDone), [list.data]);
  const groups = useMemo(() => {
    if (query !== "") return meetings.length ? [{ heading: "Best matches", items: meetings }] : [];
    // The search dialog's groups, in its order, so a meeting sits under the same heading in both.
    const byBucket = new Map<string, Meeting[]>();
    for (const m of meetings) {
      const bucket = searchBucket(parseTime(m.created_at), now);
      byBucket.set(bucket, [...(byBucket.get(bucket) ?? []), m]);
    }
    return SEARCH_BUCKETS.filter((b) => byBucket.has(b)).map((b) => ({ heading: b as string, items: byBucket.get(b)! }));
  }, [meetings, query, now]);
  const flat = useMemo(() => groups.flatMap((g) => g.items), [groups]);

  const choose = (m: Meeting) => {
    if (picked.current) return;
    picked.current = true;
    onPick({ id: m.id, title: m.title.trim() || "Untitled meeting" });
    onOpenChange(false);
  };

  // An Enter pressed while the results for the typed text were still coming picks the first one.
  const settled = !list.isFetching && query === typed.trim();
  useEffect(() => {
    if (settled && pendingEnter.current !== null && pendingEnter.current === query) {
      pendingEnter.current = null;
      if (flat[0]) choose(flat[0]);
    }
  });

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      pendingEnter.current = null;
      const n = flat.length;
      if (n) setHighlight((h) => (e.key === "ArrowDown" ? (h + 1) % n : (h - 1 + n) % n));
    } else if (e.key === "Enter" && !e.nativeEvent.isComposing) {
      e.preventDefault();
      if (!settled) pendingEnter.current = typed.trim();
      else if (flat[highlight]) choose(flat[highlight]);
    }
  };

  let index = -1;
  return (
    <Dialog open={open} onOpenChange={onOpenChange} title={title} description={description} width="md">
      <Input
        leading={<Search />}
        aria-label="Search meetings"
        placeholder="Search meetings"
        value={typed}
        autoFocus
        onChange={(e) => {
          setTyped(e.target.value);
          setHighlight(0);
        }}
        onKeyDown={onKeyDown}
      />
      <div className="mt-3 max-h-[50vh] min-h-40 overflow-auto">
        {list.isPending ? (
          <SkeletonRows rows={5} label="Loading meetings" />
        ) : list.isError ? (
          <div role="alert" className="grid justify-items-start gap-2 p-2 text-sm">
            <p className="m-0 text-danger">{messageOr(list.error, "Could not load your meetings.")}</p>
            <Button size="sm" onClick={() => void list.refetch()}>
              Try again
            </Button>
          </div>
        ) : flat.length === 0 ? (
          <p className="m-0 p-2 text-sm text-muted">
            {query !== "" ? `No meetings with notes match “${query}”.` : "No meetings with notes yet. Once a recording is transcribed, you can pick it here."}
          </p>
        ) : (
          <div role="listbox" aria-label="Meetings">
            {groups.map((g) => (
              <div key={g.heading} role="group" aria-label={g.heading}>
                <p className="m-0 px-2 pb-1 pt-3 text-xs font-medium text-muted first:pt-0">{g.heading}</p>
                {g.items.map((m) => {
                  index += 1;
                  const i = index;
                  return (
                    <button
                      key={m.id}
                      type="button"
                      role="option"
                      aria-selected={i === highlight}
                      className={cn("flex h-10 w-full items-center gap-3 rounded-md px-2 text-left text-sm hover:bg-hover", i === highlight && "bg-hover")}
                      onMouseEnter={() => setHighlight(i)}
                      onClick={() => choose(m)}
                    >
                      <span className="min-w-0 flex-1 truncate">{m.title.trim() || "Untitled meeting"}</span>
                      <span className="shrink-0 text-xs text-muted">{whenText(meetingTime(m), now)}</span>
                    </button>
                  );
                })}
              </div>
            ))}
          </div>
        )}
      </div>
    </Dialog>
  );
}
