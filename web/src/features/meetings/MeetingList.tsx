// The meeting lists of home, all meetings and a folder: day groups, the date filter, daily recap
// cards on home, and rows that can be filed and dragged. Long lists render only what is on screen.
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import { useVirtualizer } from "@tanstack/react-virtual";
import { CalendarDays, ChevronRight, Mic, Sparkles } from "lucide-react";
import { memo, startTransition, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { afterPaint, useAfterPaint, useNow } from "../../shell/hooks";
import { Button, Chip, EmptyState, ErrorState, SkeletonRows, cn, type ChipTone } from "../../components/ui";
import type { Meeting, Recap } from "../../lib/api/readers";
import { useApi } from "../../lib/api/useApi";
import { absentFeatures, queryKeys } from "../../lib/query";
import { AskDockSlot } from "../ask/DockLauncher";
import { useDragItem } from "../folders/dnd";
import { FilingControl } from "../folders/FilingControl";
import { ImportQueueList, useImports } from "../import/ImportDialog";
import { useRestoreMeeting } from "../meeting/meetingActions";
import { MeetingRowMenu } from "../meeting/MeetingRowMenu";
import { hasContent, recapCardLine } from "../recaps/recap";
import { dateRangeParams, dayFromKey, dayHeading, parseTime, timeOfDay } from "../../lib/dates";
import { DateFilterButton, DateFilterChip, type DateRange } from "./DateFilter";
import { listState, meetingLength, meetingTitle, STATE_LABELS, type ListState } from "../../lib/meetings";
import { groupByDay, isImporting } from "./grouping";
import { recapSpan } from "./recapsForList";
import { useMeetingListPoll } from "../../lib/meetingPolling";
import { deviceZone, LIST_LIMIT, LIST_SETTINGS_MS, RECAP_CACHE_MS } from "./homeList";

export { LIST_LIMIT };

const STATE_TONES: Partial<Record<ListState, ChipTone>> = {
  processing: "accent",
  slow: "warning",
  stuck: "warning",
  failed: "danger",
  stopped: "danger",
  awaiting_notes: "success",
};

export interface ListTexts {
  noun: string;
  emptyTitle: string;
  emptyText: string;
}

function useAutoSummarize(): boolean {
  const api = useApi();
  const settings = useQuery({
    // The page's one copy of the settings, so a change made in Settings relabels the rows at once.
    queryKey: queryKeys.userSettings(),
    queryFn: ({ signal }) => api.account.settings(signal),
    staleTime: LIST_SETTINGS_MS,
  });
  // Until the setting is known, a meeting waiting for its summary counts as being processed.
  return settings.data?.auto_summarize ?? true;
}

/** Daily recaps by day for the days on screen (home only, without a filter). */
function useListRecaps(enabled: boolean, days: string[], cut: boolean): Map<string, Recap> {
  const api = useApi();
  const zone = deviceZone();
  const absent = useSyncExternalStore(absentFeatures.subscribe, () => absentFeatures.has("recaps"));
  const on = enabled && !absent;
  const today = useQuery({
    queryKey: queryKeys.recaps.today(zone),
    queryFn: ({ signal }) => api.recaps.today(zone, signal),
    enabled: on,
    staleTime: RECAP_CACHE_MS,
    retry: false,
  });
  const span = useMemo(() => recapSpan(days, cut, new Date()), [days, cut]);
  const switchedOn = today.data?.enabled !== false;
  const range = useQuery({
    queryKey: queryKeys.recaps.range(span?.from ?? "", span?.to ?? ""),
    queryFn: ({ signal }) => api.recaps.range(span!.from, span!.to, signal),
    enabled: on && span !== null && today.isSuccess && switchedOn,
    staleTime: RECAP_CACHE_MS,
    retry: false,
  });
  return useMemo(() => {
    const byDay = new Map<string, Recap>();
    if (!on || !switchedOn) return byDay;
    for (const r of range.data ?? []) if (hasContent(r)) byDay.set(r.date, r);
    const t = today.data?.recap;
    if (t && hasContent(t) && !byDay.has(t.date)) byDay.set(t.date, t);
    return byDay;
  }, [on, switchedOn, range.data, today.data]);
}

type Item =
  | { kind: "day"; key: string; day: string | null; count: number }
  | { kind: "recap"; key: string; recap: Recap }
  | { kind: "meeting"; key: string; meeting: Meeting };

const SIZES: Record<Item["kind"], number> = { day: 44, recap: 56, meeting: 44 };

export function MeetingList({
  texts,
  folderId,
  withRecaps,
  header,
  hideEmpty,
  emptyIcon = <Mic />,
}: {
  texts: ListTexts;
  folderId?: string;
  withRecaps?: boolean;
  /** Shown above the list (banners, the folder's details). */
  header?: ReactNode;
  /** No empty state (a folder whose content is its subfolders). */
  hideEmpty?: boolean;
  emptyIcon?: ReactNode;
}) {
  const api = useApi();
  const [range, setRange] = useState<DateRange | null>(null);
  const params = useMemo(
    () => ({
      limit: LIST_LIMIT,
      ...(range ? dateRangeParams(range.from, range.to) : {}),
      ...(folderId ? { folder_id: folderId } : {}),
    }),
    [range, folderId],
  );
  const autoSummarize = useAutoSummarize();
  const poll = useMeetingListPoll(autoSummarize);
  const list = useQuery({
    queryKey: queryKeys.meetings.list(params),
    queryFn: ({ signal }) => api.meetings.list(params, signal),
    placeholderData: keepPreviousData,
    refetchInterval: poll,
  });
  const now = useNow(60_000);
  // Meetings still being imported are shown by the import queue, not as rows.
  const imports = useImports();
  const importing = useMemo(() => new Set(imports.flatMap((i) => (i.meetingId ? [i.meetingId] : []))), [imports]);
  const importsHere = folderId === undefined ? imports.length : imports.filter((i) => i.folderId === folderId).length;
  const meetings = useMemo(
    () => (list.data?.results ?? []).filter((m) => !isImporting(m) && !importing.has(m.id)),
    [list.data, importing],
  );
  const groups = useMemo(() => groupByDay(meetings), [meetings]);
  const days = useMemo(() => groups.flatMap((g) => (g.day ? [g.day] : [])), [groups]);
  const cut = (list.data?.results.length ?? 0) >= LIST_LIMIT;
  const recaps = useListRecaps(!!withRecaps && range === null, days, cut);
  // The Ask bar measures the page to place itself: it comes once the first rows are painted.
  const painted = useAfterPaint();

  const items = useMemo(() => {
    const out: Item[] = [];
    for (const g of groups) {
      out.push({ kind: "day", key: `day-${g.day}`, day: g.day, count: g.meetings.length });
      const r = g.day ? recaps.get(g.day) : undefined;
      if (r) out.push({ kind: "recap", key: `recap-${r.date}`, recap: r });
      for (const m of g.meetings) out.push({ kind: "meeting", key: m.id, meeting: m });
    }
    return out;
  }, [groups, recaps]);

  let body: ReactNode;
  if (list.isPending) body = <SkeletonRows rows={8} label={`Loading your ${texts.noun}`} />;
  else if (list.isError && !list.data)
    body = (
      <ErrorState title={`Could not load your ${texts.noun}. Check your connection, then try again.`} onRetry={() => void list.refetch()} />
    );
  else if (meetings.length === 0 && range)
    body = (
      <EmptyState
        icon={<CalendarDays />}
        title={`No ${texts.noun} match`}
        text="Try other dates."
        action={<Button onClick={() => setRange(null)}>Clear filters</Button>}
      />
    );
  // While a file is being imported into this list, the queue above stands in for the empty state.
  else if (meetings.length === 0) body = importsHere > 0 || hideEmpty ? null : <EmptyState icon={emptyIcon} title={texts.emptyTitle} text={texts.emptyText} />;
  else body = <VirtualRows items={items} now={now} autoSummarize={autoSummarize} inFolder={folderId} />;

  return (
    <div>
      {header}
      <ImportQueueList folderId={folderId} />
      <div className="mb-2 flex items-center justify-end gap-2">
        <DateFilterButton value={range} onChange={setRange} />
      </div>
      {range && <DateFilterChip value={range} onClear={() => setRange(null)} />}
      <div aria-busy={list.isFetching || undefined}>{body}</div>
      {painted && ((list.data?.results.length ?? 0) > 0 || range) && <AskDockSlot scope="global" />}
    </div>
  );
}

function VirtualRows({ items, now, autoSummarize, inFolder }: { items: Item[]; now: number; autoSummarize: boolean; inFolder?: string }) {
  const listRef = useRef<HTMLDivElement>(null);
  const [scroll, setScroll] = useState<{ el: HTMLElement; margin: number; rect: { width: number; height: number }; top: number } | null>(null);
  // The first frame shows the first rows in the page's flow; the virtual list, which measures
  // every row it places, takes over once that frame is painted, so the first rows wait for none
  // of it. It starts from the area as it is then, so no row on screen is built again.
  useEffect(() => afterPaint(() => {
    const el = document.getElementById("main-scroll");
    if (!el || !listRef.current) return;
    const margin = listRef.current.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop;
    const next = { el, margin, rect: { width: el.clientWidth, height: el.clientHeight }, top: el.scrollTop };
    startTransition(() => setScroll(next));
  }), []);
  const scrollEl = scroll?.el ?? null;
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => scrollEl,
    estimateSize: (i) => SIZES[items[i].kind],
    getItemKey: (i) => items[i].key,
    overscan: 8,
    scrollMargin: scroll?.margin ?? 0,
    initialRect: scroll?.rect,
    initialOffset: scroll?.top,
    // Scrolling renders with the rest of the frame's work instead of forcing a render per event.
    useFlushSync: false,
  });
  const rows = scrollEl ? virtualizer.getVirtualItems() : items.slice(0, 30).map((_, index) => ({ index, start: 0, key: items[index].key }));
  return (
    <div ref={listRef} role="list" aria-label="Meetings" className="relative" style={{ height: scrollEl ? virtualizer.getTotalSize() : undefined }}>
      {rows.map((v) => {
        const item = items[v.index];
        return (
          <div
            key={v.key}
            data-index={v.index}
            ref={scrollEl ? virtualizer.measureElement : undefined}
            className={scrollEl ? "absolute left-0 top-0 w-full" : undefined}
            style={scrollEl ? { transform: `translateY(${v.start - virtualizer.options.scrollMargin}px)` } : undefined}
          >
            {item.kind === "day" ? (
              <DayHeading day={item.day} now={now} />
            ) : item.kind === "recap" ? (
              <RecapCard recap={item.recap} />
            ) : (
              <MeetingRow meeting={item.meeting} now={now} autoSummarize={autoSummarize} inFolder={inFolder} />
            )}
          </div>
        );
      })}
    </div>
  );
}

// Rows are memoised: while scrolling, only the rows that come into view render.
const DayHeading = memo(function DayHeading({ day, now }: { day: string | null; now: number }) {
  const date = day ? dayFromKey(day) : null;
  const h = date ? dayHeading(date, new Date(now)) : { title: "Earlier", aside: "" };
  return (
    <div role="heading" aria-level={2} className="flex items-baseline gap-2 px-3 pb-1.5 pt-5">
      <span className="text-[13px] font-semibold text-fg">{h.title}</span>
      {h.aside && <span className="text-[13px] text-muted">{h.aside}</span>}
    </div>
  );
});

const RecapCard = memo(function RecapCard({ recap }: { recap: Recap }) {
  const line = recapCardLine(recap);
  return (
    <div className="py-1">
      <Link
        to="/recaps/$day"
        params={{ day: recap.date }}
        className="flex h-11 items-center gap-3 rounded-[10px] border border-line bg-panel px-3 text-sm transition-colors duration-150 hover:border-line-strong hover:bg-hover focus-visible:outline-2 focus-visible:outline-ring"
      >
        <Sparkles className="size-4 shrink-0 text-accent" aria-hidden="true" />
        <span className="min-w-0 flex-1 truncate">
          <span className="font-medium">Daily recap:</span> <span className="text-muted">{line}</span>
        </span>
        <ChevronRight className="size-4 text-faint" aria-hidden="true" />
      </Link>
    </div>
  );
});

/** "Keep" on a discarded row: the same restore as the meeting page's "Keep this note". */
function KeepButton({ meeting }: { meeting: Meeting }) {
  const restoreAbsent = useSyncExternalStore(absentFeatures.subscribe, () => absentFeatures.has("restore"));
  const keep = useRestoreMeeting(meeting.id);
  if (restoreAbsent) return null;
  return (
    <Button size="sm" variant="secondary" className="relative z-10" disabled={keep.isPending} onClick={() => keep.mutate()}>
      {keep.isPending ? "Keeping…" : "Keep"}
    </Button>
  );
}

const MeetingRow = memo(function MeetingRow({ meeting, now, autoSummarize }: { meeting: Meeting; now: number; autoSummarize: boolean; inFolder?: string }) {
  const title = meetingTitle(meeting.title);
  const created = parseTime(meeting.created_at);
  const state = listState(meeting, now, autoSummarize);
  const label = STATE_LABELS[state];
  const length = meetingLength(meeting.meeting_length);
  const drag = useDragItem({ kind: "meeting", meetingId: meeting.id, folderId: meeting.folder_id ?? null }, title);
  return (
    <div
      role="listitem"
      ref={drag.setNodeRef}
      className={cn(
        "group @container relative flex h-11 items-center gap-3 rounded-[var(--radius-control)] px-3 transition-colors duration-150 hover:bg-hover focus-within:bg-hover",
        state === "discarded" && "opacity-55",
        drag.dragging && "opacity-40",
      )}
    >
      <Link
        to="/meetings/$meetingId"
        params={{ meetingId: meeting.id }}
        {...drag.dragProps}
        className="min-w-0 flex-1 truncate text-sm text-fg after:absolute after:inset-0 after:rounded-[var(--radius-control)] focus-visible:outline-none focus-visible:after:outline-2 focus-visible:after:outline-ring"
      >
        {title}
      </Link>
      {label && <Chip tone={STATE_TONES[state] ?? "neutral"}>{label}</Chip>}
      {state === "discarded" && <KeepButton meeting={meeting} />}
      <span className="relative z-10 inline-flex min-w-0 shrink"><FilingControl meeting={meeting} compact /></span>
      <span className="w-[92px] shrink-0 whitespace-nowrap text-right text-xs tabular-nums text-muted">{length ?? ""}</span>
      <span className="w-[64px] shrink-0 whitespace-nowrap text-right text-xs tabular-nums text-faint">{created ? timeOfDay(created) : ""}</span>
      <span className="relative z-10 opacity-0 transition-opacity duration-150 group-hover:opacity-100 group-focus-within:opacity-100 has-[[aria-expanded=true]]:opacity-100">
        <MeetingRowMenu meeting={meeting} title={title} ready={state === "ready"} />
      </span>
    </div>
  );
});
