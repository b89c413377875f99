import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import { addDays } from "date-fns";
import { CalendarX, ChevronLeft, ChevronRight, Copy, FileText, Sparkles } from "lucide-react";
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { toast } from "sonner";
import { RightPanel, RightPanelToggle } from "../../shell/RightPanel";
import { AskDockSlot } from "../ask/DockLauncher";
import { Button, EmptyState, ErrorState, IconButton, Page, PageHeader, Skeleton } from "../../components/ui";
import { messageOr } from "../../lib/api/errors";
import type { Recap } from "../../lib/api/readers";
import { useApi } from "../../lib/api/useApi";
import { absentFeatures, queryKeys } from "../../lib/query";
import { dayFromKey, dayName, localDayKey, parseTime, shortDay, timeOfDay } from "../../lib/dates";
import { meetingTitle } from "../../lib/meetings";
import { conversationsText, hasContent, minutesText, neighbours, otherDays, recapCardLine, recapCopyText, todoCounts } from "./recap";

const RECAP_WINDOW_DAYS = 30;

export function RecapScreen({ day }: { day: string }) {
  const date = dayFromKey(day);
  if (!date) {
    return (
      <Page>
        <EmptyState className="py-24" icon={<CalendarX />} title="That isn’t a day" text="This link doesn’t name a day with a recap." />
      </Page>
    );
  }
  return <RecapDay day={day} date={date} />;
}

function RecapDay({ day, date }: { day: string; date: Date }) {
  const api = useApi();
  const qc = useQueryClient();
  const absent = useSyncExternalStore(absentFeatures.subscribe, () => absentFeatures.has("recaps"));
  const from = localDayKey(addDays(date, -RECAP_WINDOW_DAYS));
  const to = localDayKey(addDays(date, RECAP_WINDOW_DAYS));
  // Recaps already in the cache are shown meanwhile.
  const cached = useMemo(() => {
    for (const [, data] of qc.getQueriesData<Recap[]>({ queryKey: queryKeys.recaps.all() })) {
      const hit = Array.isArray(data) ? data.find((r) => r.date === day) : undefined;
      if (hit) return hit;
    }
    return undefined;
  }, [qc, day]);
  const recaps = useQuery({
    queryKey: queryKeys.recaps.range(from, to),
    queryFn: ({ signal }) => api.recaps.range(from, to, signal),
    enabled: !absent,
    staleTime: 5 * 60_000,
    retry: false,
  });
  const meetingParams = { start_date: localDayKey(addDays(date, -1)), end_date: localDayKey(addDays(date, 1)), limit: 100 };
  const meetings = useQuery({
    queryKey: queryKeys.meetings.list(meetingParams),
    queryFn: ({ signal }) => api.meetings.list(meetingParams, signal),
    enabled: !absent,
  });
  const all = recaps.data ?? [];
  const recap = all.find((r) => r.date === day) ?? (recaps.isPending ? cached : undefined);
  const name = dayName(date, new Date());

  if (absent) {
    return (
      <Page>
        <EmptyState className="py-24" icon={<Sparkles />} title="Daily recaps aren’t available yet" text="Once they are, each day's conversations are written up here." />
      </Page>
    );
  }
  if (recaps.isError && !recap) {
    return (
      <Page>
        <ErrorState title="Couldn’t load this recap" text={messageOr(recaps.error, "Check your connection and try again.")} onRetry={() => void recaps.refetch()} />
      </Page>
    );
  }
  if (!recap && recaps.isPending) {
    return (
      <Page>
        <div role="status" aria-label="Loading the recap" className="grid gap-3">
          <Skeleton className="h-4 w-40" />
          <Skeleton className="h-7 w-2/3" />
          <Skeleton className="h-4 w-full" />
          <Skeleton className="h-4 w-5/6" />
        </div>
      </Page>
    );
  }

  const { previous, next } = neighbours(all, day);
  const nav = (
    <div className="flex items-center gap-1">
      <StepButton target={previous} label={previous ? `Previous day, ${shortDay(dayFromKey(previous)!)}` : "No earlier recap"} icon={<ChevronLeft />} />
      <StepButton target={next} label={next ? `Next day, ${shortDay(dayFromKey(next)!)}` : "No later recap"} icon={<ChevronRight />} />
    </div>
  );

  if (!recap || !hasContent(recap)) {
    return (
      <Page>
        <PageHeader title={name} actions={nav} />
        <EmptyState icon={<CalendarX />} title="No recap for this day" text={`Tev didn’t write a recap for ${name}. A day gets one once it has conversations.`} />
        <OtherDays recaps={all} day={day} inline />
      </Page>
    );
  }

  const byId = new Map((meetings.data?.results ?? []).map((m) => [m.id, m]));
  const conversations = recap.meeting_ids
    .map((id) => byId.get(id))
    .filter((m) => m !== undefined)
    .sort((a, b) => (parseTime(a.created_at)?.getTime() ?? 0) - (parseTime(b.created_at)?.getTime() ?? 0));
  const title = recap.headline?.trim() || recapCardLine(recap) || name;
  const titleOf = (id: string) => {
    const m = byId.get(id);
    return m ? meetingTitle(m.title) : null;
  };

  return (
    <Page>
      <PageHeader
        before={<p className="m-0 mb-1 text-xs font-medium text-muted">Daily recap · {name}</p>}
        title={title}
        actions={
          <>
            <CopyButton text={() => recapCopyText(recap, name, titleOf)} />
            {nav}
            <RightPanelToggle id="recap" title="Details" />
          </>
        }
      />
      {recap.overview && <p className="mt-0 mb-6 max-w-[680px] text-[15px] leading-relaxed text-fg/90">{recap.overview}</p>}
      {recap.highlights.length > 0 && (
        <Section title="Highlights">
          {recap.highlights.map((h, i) => (
            <li key={i} className="flex gap-2">
              <span aria-hidden="true">{h.emoji ?? "•"}</span>
              <span>
                {h.topic && <strong className="font-semibold">{h.topic}: </strong>}
                {h.summary}
              </span>
            </li>
          ))}
        </Section>
      )}
      {recap.decisions.length > 0 && (
        <Section title="Decisions">
          {recap.decisions.map((d, i) => (
            <Item key={i} text={d.text} meetingId={d.meeting_id} titleOf={titleOf} />
          ))}
        </Section>
      )}
      {recap.open_questions.length > 0 && (
        <Section title="Open questions">
          {recap.open_questions.map((q, i) => (
            <Item key={i} text={q.text} meetingId={q.meeting_id} titleOf={titleOf} />
          ))}
        </Section>
      )}
      {recap.action_items.length > 0 && (
        <Section title="To-dos">
          {recap.action_items.map((a) => (
            <Item key={a.id} text={(a.status === "done" || a.status === "completed" ? "✓ " : "") + a.description} meetingId={a.meeting_id} titleOf={titleOf} />
          ))}
        </Section>
      )}
      {conversations.length > 0 && (
        <Section title="Conversations">
          {conversations.map((m) => {
            const at = parseTime(m.created_at);
            return (
              <li key={m.id} className="list-none">
                <Link to="/meetings/$meetingId" params={{ meetingId: m.id }} className="inline-flex items-center gap-2 hover:underline">
                  <FileText className="size-4 text-muted" aria-hidden="true" />
                  {meetingTitle(m.title)}
                  {at && <span className="text-xs text-faint">{timeOfDay(at)}</span>}
                </Link>
              </li>
            );
          })}
        </Section>
      )}
      <AskDockSlot scope="global" />
      <RightPanel id="recap" title="Details">
        <h2 className="m-0 mb-3 text-[13px] font-semibold">Details</h2>
        <dl className="m-0 grid grid-cols-[auto_1fr] gap-x-4 gap-y-2 text-sm">
          <dt className="text-muted">Date:</dt>
          <dd className="m-0">{name}</dd>
          <dt className="text-muted">Conversations</dt>
          <dd className="m-0">{recap.stats.meetings}</dd>
          <dt className="text-muted">Recorded</dt>
          <dd className="m-0">{minutesText(recap.stats.minutes)}</dd>
          <dt className="text-muted">To-dos</dt>
          <dd className="m-0">{todoCounts(recap)}</dd>
        </dl>
        {recap.stats.meetings > 0 && <p className="sr-only">{conversationsText(recap.stats.meetings)}</p>}
        <OtherDays recaps={all} day={day} />
      </RightPanel>
    </Page>
  );
}

function StepButton({ target, label, icon }: { target: string | null; label: string; icon: React.ReactNode }) {
  if (!target) return <IconButton label={label} icon={icon} disabled />;
  return (
    <Link to="/recaps/$day" params={{ day: target }} aria-label={label} className="inline-flex size-8 items-center justify-center rounded-[var(--radius-control)] text-muted hover:bg-hover hover:text-fg focus-visible:outline-2 focus-visible:outline-ring [&_svg]:size-4">
      {icon}
    </Link>
  );
}

function CopyButton({ text }: { text: () => string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(t);
  }, [copied]);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text());
      setCopied(true);
      toast("Recap copied");
    } catch {
      toast.error("Could not copy the recap.");
    }
  };
  return (
    <Button size="sm" onClick={() => void copy()}>
      <Copy />
      {copied ? "Copied" : "Copy"}
    </Button>
  );
}

function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <section aria-label={title} className="mb-6">
      <h2 className="m-0 mb-2 text-[13px] font-semibold text-muted">{title}</h2>
      <ul className="m-0 grid gap-1.5 p-0 text-sm leading-relaxed [&>li]:list-none">{children}</ul>
    </section>
  );
}

function Item({ text, meetingId, titleOf }: { text: string; meetingId: string | null; titleOf: (id: string) => string | null }) {
  const title = meetingId ? titleOf(meetingId) : null;
  return (
    <li className="flex gap-2">
      <span className="text-faint">–</span>
      <span>
        {text}
        {title && meetingId && (
          <>
            {" "}
            <Link to="/meetings/$meetingId" params={{ meetingId }} className="text-xs text-muted hover:text-fg hover:underline">
              ({title})
            </Link>
          </>
        )}
      </span>
    </li>
  );
}

function OtherDays({ recaps, day, inline }: { recaps: Recap[]; day: string; inline?: boolean }) {
  const days = otherDays(recaps, day);
  if (days.length === 0) return null;
  return (
    <section aria-label="Other days" className={inline ? "mt-6" : "mt-6"}>
      <h2 className="m-0 mb-2 text-[13px] font-semibold">Other days</h2>
      <ul className="m-0 grid gap-1 p-0">
        {days.map((r) => (
          <li key={r.date} className="list-none">
            <Link
              to="/recaps/$day"
              params={{ day: r.date }}
              aria-current={r.date === day ? "page" : undefined}
              className="flex items-start gap-2 rounded-md px-2 py-1.5 text-[13px] hover:bg-hover aria-[current=page]:bg-hover"
            >
              <span aria-hidden="true">{r.emoji ?? "•"}</span>
              <span className="min-w-0">
                <span className="block text-xs text-muted">{shortDay(dayFromKey(r.date)!)}</span>
                <span className="line-clamp-2">{recapCardLine(r)}</span>
              </span>
            </Link>
          </li>
        ))}
      </ul>
    </section>
  );
}
