import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { Bot, ListChecks, Search } from "lucide-react";
import { useMemo, useState } from "react";
import { toast } from "sonner";
import { useNow, useStore } from "../../shell/hooks";
import { agentTaskSheet } from "../../shell/shellLayout";
import { Button, Chip, EmptyState, ErrorState, Input, Page, PageHeader, SegmentedControl, SkeletonRows, cn } from "../../components/ui";
import type { ActionItem, AgentTask } from "../../lib/api/readers";
import { useApi } from "../../lib/api/useApi";
import { queryKeys } from "../../lib/query";
import { agentTaskListPollInterval } from "../../lib/polling";
import { AgentTaskSheet } from "../ask/AgentTaskSheet";
import { TASK_STATUS_LABELS } from "../ask/blocks";
import { TodoRow } from "./TodoRow";
import { IntroBanner, SampleNote } from "../meetings/Banner";
import { dayFromKey, dayHeading } from "../../lib/dates";
import { LIST_LIMIT } from "../meetings/MeetingList";
import {
  groupByAdded,
  groupByDue,
  KIND_LABELS,
  kindsPresent,
  matchesWords,
  todoKind,
  type TodoKind,
} from "./todos";

export interface TodosSearch {
  category?: TodoKind;
  group?: "added";
}


const FINISHED = new Set(["succeeded", "failed", "cancelled"]);

export function TodosScreen({ search }: { search: TodosSearch }) {
  const api = useApi();
  const qc = useQueryClient();
  const navigate = useNavigate();
  const now = new Date(useNow(60_000));
  const [query, setQuery] = useState("");
  const openTask = useStore(agentTaskSheet);
  const todos = useQuery({ queryKey: queryKeys.actionItems.open(), queryFn: ({ signal }) => api.todos.open(signal) });
  const meetings = useQuery({
    queryKey: queryKeys.meetings.list({ limit: LIST_LIMIT }),
    queryFn: ({ signal }) => api.meetings.list({ limit: LIST_LIMIT }, signal),
    staleTime: 60_000,
  });
  const titles = useMemo(() => new Map((meetings.data?.results ?? []).map((m) => [m.id, m.title.trim() || "Untitled meeting"])), [meetings.data]);
  const items = todos.data ?? [];
  const kind = search.category;
  const grouping = search.group === "added" ? "added" : "due";

  const setSearch = (next: TodosSearch) => void navigate({ to: "/todos", search: next, replace: true });
  const present = kindsPresent(items);
  const ofKind = kind ? items.filter((i) => todoKind(i) === kind) : items;
  const shown = ofKind.filter((i) => matchesWords(i, query.trim(), i.meetingId ? (titles.get(i.meetingId) ?? null) : null));
  const groups = grouping === "added" ? groupByAdded(shown) : groupByDue(shown, now);

  const setStatus = useMutation({
    mutationFn: ({ id, status }: { id: string; status: "open" | "done"; undo?: boolean }) => api.todos.setStatus(id, status),
    onMutate: async ({ id, status }) => {
      await qc.cancelQueries({ queryKey: queryKeys.actionItems.open() });
      const before = qc.getQueryData<ActionItem[]>(queryKeys.actionItems.open());
      qc.setQueryData<ActionItem[]>(queryKeys.actionItems.open(), (list) =>
        list?.map((i) => (i.id === id ? { ...i, status, completedAt: status === "done" ? new Date().toISOString() : null } : i)),
      );
      return { before };
    },
    onError: (_e, { status }, ctx) => {
      if (ctx?.before) qc.setQueryData(queryKeys.actionItems.open(), ctx.before);
      toast.error(status === "done" ? "Could not update that to-do." : "Could not reopen that to-do.");
    },
    onSuccess: (_d, { id, status, undo }) => {
      if (status === "done" && !undo) {
        toast("Marked done", { action: { label: "Undo", onClick: () => setStatus.mutate({ id, status: "open", undo: true }) } });
      }
    },
  });

  const banner = (
    <IntroBanner
      lead="Nothing you said"
      accent="slips away"
      text="Tev pulls the action items out of every conversation, so what you promised gets done."
      sample={<SampleNote title="To-dos from Monday’s sync" lines={["Send Dana the renewal proposal", "Book the design review", "Share launch checklist"]} />}
    />
  );

  let list;
  if (todos.isPending) list = <SkeletonRows rows={6} label="Loading your to-dos" />;
  else if (todos.isError) list = <ErrorState title="Could not load your to-dos" text="Check your connection, then try again." onRetry={() => void todos.refetch()} />;
  else if (items.length === 0) list = <EmptyState icon={<ListChecks />} title="Nothing to do" text="Action items from your meetings collect here as they are found." />;
  else if (shown.length === 0)
    list = (
      <EmptyState
        icon={<Search />}
        title="No to-dos match"
        text={query.trim() ? "Try other words." : "Nothing of this kind is left to do."}
        action={
          <Button
            onClick={() => {
              setQuery("");
              setSearch({ ...search, category: undefined });
            }}
          >
            Show all to-dos
          </Button>
        }
      />
    );
  else
    list = (
      <div>
        {groups.map((g) => {
          let title = g.key;
          let aside = "";
          if (grouping === "added") {
            const day = g.day ? dayFromKey(g.day) : null;
            const h = day ? dayHeading(day, now) : { title: "Earlier", aside: "" };
            title = h.title;
            aside = h.aside;
          } else if (g.key === "Today" || g.key === "Tomorrow") {
            aside = dayHeading(g.key === "Today" ? now : new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1), now).aside;
          }
          return (
            <section key={g.key} aria-label={title}>
              <h2 className="m-0 flex items-baseline gap-2 px-3 pb-1.5 pt-5 text-[13px] font-semibold">
                {title}
                {aside && <span className="font-normal text-muted">{aside}</span>}
              </h2>
              <ul className="m-0 grid gap-px p-0">
                {g.items.map((item) => (
                  <TodoRow
                    key={item.id}
                    item={item}
                    now={now}
                    meetingTitle={item.meetingId ? (titles.get(item.meetingId) ?? null) : null}
                    onToggle={() => setStatus.mutate({ id: item.id, status: item.status === "done" ? "open" : "done" })}
                  />
                ))}
              </ul>
            </section>
          );
        })}
      </div>
    );

  return (
    <Page>
      <PageHeader title="To-dos" />
      {banner}
      {items.length > 0 && (
        <div className="mb-2 flex flex-wrap items-center gap-2">
          <div className="min-w-[200px] flex-1">
            <Input leading={<Search />} placeholder="Search to-dos" aria-label="Search to-dos" value={query} onChange={(e) => setQuery(e.target.value)} />
          </div>
          <SegmentedControl
            label="Group to-dos"
            value={grouping}
            onChange={(v) => setSearch({ ...search, group: v === "added" ? "added" : undefined })}
            segments={[
              { value: "due", label: "Due date" },
              { value: "added", label: "Added" },
            ]}
          />
        </div>
      )}
      {present.length > 0 && (
        <div role="group" aria-label="Kinds of to-do" className="mb-1 flex flex-wrap gap-1.5">
          {[undefined, ...present].map((k) => (
            <button
              key={k ?? "all"}
              type="button"
              aria-pressed={kind === k}
              onClick={() => setSearch({ ...search, category: k })}
              className={cn(
                "inline-flex h-7 items-center gap-1.5 rounded-full border px-3 text-[13px] transition-colors duration-150 focus-visible:outline-2 focus-visible:outline-ring",
                kind === k ? "border-fg bg-fg text-bg" : "border-line bg-panel text-muted hover:text-fg",
              )}
            >
              {k ? KIND_LABELS[k] : "All"}
            </button>
          ))}
        </div>
      )}
      {list}
      <AgentTasks />
      <AgentTaskSheet taskId={openTask} onClose={() => agentTaskSheet.set(null)} />
    </Page>
  );
}

function AgentTasks() {
  const api = useApi();
  const tasks = useQuery({
    queryKey: queryKeys.agentTasks.all(),
    queryFn: ({ signal }) => api.agentTasks.list(signal),
    staleTime: 60_000,
    refetchInterval: (q) => agentTaskListPollInterval(q.state.data),
  });
  const own = (tasks.data ?? []).filter((t) => !t.action_item_id);
  const sorted = [...own.filter((t) => !FINISHED.has(t.status)), ...own.filter((t) => FINISHED.has(t.status))];
  if (sorted.length === 0) return null;
  return (
    <section aria-label="Tev is working on" className="mt-8">
      <h2 className="m-0 flex items-baseline gap-2 px-3 pb-1.5 text-[13px] font-semibold">
        Tev is working on <span className="font-normal text-muted">{sorted.length}</span>
      </h2>
      <ul className="m-0 grid gap-px p-0">
        {sorted.map((t) => (
          <AgentTaskRow key={t.id} task={t} />
        ))}
      </ul>
    </section>
  );
}

function AgentTaskRow({ task }: { task: AgentTask }) {
  const tone = task.status === "running" ? "accent" : task.status.startsWith("waiting") ? "warning" : task.status === "failed" ? "danger" : "neutral";
  return (
    <li className="list-none">
      <button
        type="button"
        onClick={() => agentTaskSheet.set(task.id)}
        className="flex h-11 w-full items-center gap-3 rounded-[var(--radius-control)] px-3 text-left transition-colors duration-150 hover:bg-hover focus-visible:outline-2 focus-visible:outline-ring"
      >
        <Bot className={cn("size-4 shrink-0 text-muted", task.status === "running" && "animate-[tev-pulse_1.6s_ease-in-out_infinite] text-accent")} aria-hidden="true" />
        <span className="min-w-0 flex-1 truncate text-sm">{task.title || "Untitled task"}</span>
        <Chip tone={tone}>{TASK_STATUS_LABELS[task.status]}</Chip>
      </button>
    </li>
  );
}
