// The task screens: the list with its ideas, a task's page with its runs, and a run's result.
import { Link, useNavigate } from "@tanstack/react-router";
import { AlertTriangle, ChevronLeft, Filter, MoreHorizontal, Pause, Pencil, Play, Plus, RotateCcw, Sparkles, Trash2 } from "lucide-react";
import { useState } from "react";
import { Markdown } from "../../components/Markdown";
import {
  Button,
  Card,
  Chip,
  Dialog,
  EmptyState,
  ErrorState,
  IconButton,
  Menu,
  MenuItem,
  MenuLabel,
  MenuSeparator,
  Page,
  PageHeader,
  SectionHeading,
  SegmentedControl,
  Skeleton,
  SkeletonRows,
  cn,
} from "../../components/ui";
import { ApiError, messageOr } from "../../lib/api/errors";
import type { ScheduledTask, TaskRun } from "../../lib/api/readers";
import { useNow } from "../../shell/hooks";
import { useFeatureAbsent } from "../settings/controls";
import {
  AUTO_PAUSED_BANNER,
  RUN_STATUS_LABELS,
  deliveryLine,
  describeSchedule,
  displayTitle,
  taskRunTimes,
  groupIdeas,
  groupTasks,
  runSummary,
  runTimeLine,
  taskAccent,
  taskStatusLabel,
  upcomingTasks,
  type Accent,
} from "./present";
import { appName, useRun, useRuns, useSuggestions, useTask, useTaskActions, useTaskList } from "./queries";

export { TaskEditScreen, TaskNewScreen } from "./TaskEditor";
import type { TasksSearch } from "./search";
export type { TasksSearch } from "./search";

const ACCENT_DOT: Record<Accent, string> = {
  amber: "bg-amber-500",
  violet: "bg-violet-500",
  sky: "bg-sky-500",
  emerald: "bg-emerald-500",
  rose: "bg-rose-500",
  slate: "bg-slate-400",
};

function statusTone(task: ScheduledTask) {
  if (task.status === "active") return "success" as const;
  if (task.paused_reason === "auto_failures") return "warning" as const;
  return "neutral" as const;
}

function Unavailable() {
  return (
    <EmptyState
      icon={<Sparkles />}
      title="Tasks aren’t available yet"
      text="Scheduled tasks are on their way. They’ll show up here as soon as they’re switched on for you."
    />
  );
}

// -- Row actions ---------------------------------------------------------------------------------

function DeleteTaskDialog({ task, open, onOpenChange, onDeleted }: { task: ScheduledTask; open: boolean; onOpenChange: (o: boolean) => void; onDeleted?: () => void }) {
  const { remove } = useTaskActions();
  const title = displayTitle(task);
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      width="sm"
      title={`Delete “${title}”?`}
      description="It will stop running and its history will be removed. This can’t be undone."
      footer={
        <>
          <Button onClick={() => onOpenChange(false)}>Cancel</Button>
          <Button
            variant="danger"
            busy={remove.isPending}
            onClick={() =>
              remove.mutate(
                { task },
                {
                  onSettled: () => onOpenChange(false),
                  onSuccess: () => onDeleted?.(),
                },
              )
            }
          >
            {remove.isPending ? "Deleting…" : "Delete"}
          </Button>
        </>
      }
    />
  );
}

function TaskButtons({ task, openRun, onDeleted }: { task: ScheduledTask; openRun?: boolean; onDeleted?: () => void }) {
  const { run, pause, resume } = useTaskActions();
  const navigate = useNavigate();
  const [confirm, setConfirm] = useState(false);
  const title = displayTitle(task);
  return (
    <div className="flex items-center gap-1">
      <Button size="sm" variant="ghost" busy={run.isPending} onClick={() => run.mutate({ task, openRun })} aria-label={`Run now: ${title}`}>
        <Play /> Run now
      </Button>
      {task.status === "active" ? (
        <Button size="sm" variant="ghost" busy={pause.isPending} onClick={() => pause.mutate({ task })} aria-label={`Pause: ${title}`}>
          <Pause /> Pause
        </Button>
      ) : task.status === "paused" ? (
        <Button size="sm" variant="ghost" busy={resume.isPending} onClick={() => resume.mutate({ task })} aria-label={`Resume: ${title}`}>
          <RotateCcw /> Resume
        </Button>
      ) : null}
      <Menu label={`More for ${title}`} trigger={<IconButton label={`More for ${title}`} icon={<MoreHorizontal />} />}>
        <MenuItem icon={<Pencil />} onSelect={() => void navigate({ to: "/tasks/$taskId/edit", params: { taskId: task.id } })}>
          Edit
        </MenuItem>
        <MenuSeparator />
        <MenuItem icon={<Trash2 />} danger onSelect={() => setConfirm(true)}>
          Delete
        </MenuItem>
      </Menu>
      <DeleteTaskDialog task={task} open={confirm} onOpenChange={setConfirm} onDeleted={onDeleted} />
    </div>
  );
}

function TaskRow({ task, now }: { task: ScheduledTask; now: number }) {
  const { next, last } = taskRunTimes(task, now);
  return (
    <li className="group flex items-center gap-3 rounded-[10px] px-3 py-2.5 hover:bg-hover">
      <span aria-hidden="true" className={cn("size-2.5 shrink-0 rounded-full", ACCENT_DOT[taskAccent(task)])} />
      <Link to="/tasks/$taskId" params={{ taskId: task.id }} className="min-w-0 flex-1 rounded-md focus-visible:outline-2 focus-visible:outline-ring">
        <div className="truncate text-sm font-medium">{displayTitle(task)}</div>
        <div className="truncate text-[13px] text-muted">
          {describeSchedule(task.schedule)}
          {next ? ` · Next run ${next}` : last ? ` · Last run ${last}` : ""}
        </div>
      </Link>
      <Chip tone={statusTone(task)}>{taskStatusLabel(task)}</Chip>
      <TaskButtons task={task} />
    </li>
  );
}

// -- Ideas ---------------------------------------------------------------------------------------

function Ideas() {
  const ideas = useSuggestions();
  const navigate = useNavigate();
  if (ideas.isPending) return <SkeletonRows rows={3} label="Loading ideas" />;
  if (ideas.isError || ideas.data.length === 0) return null;
  return (
    <div className="mt-2">
      {groupIdeas(ideas.data).map((group) => (
        <section key={group.category} aria-label={group.category} className="mb-4">
          <SectionHeading className="px-1">{group.category}</SectionHeading>
          <div className="grid grid-cols-[repeat(auto-fill,minmax(220px,1fr))] gap-2">
            {group.ideas.map((idea) => (
              <button
                key={idea.id}
                type="button"
                onClick={() => void navigate({ to: "/tasks/new", search: { suggestion: idea.id } })}
                className="flex flex-col items-start gap-1 rounded-[12px] border border-line bg-panel p-3 text-left transition-colors duration-150 hover:bg-hover focus-visible:outline-2 focus-visible:outline-ring"
              >
                <span className="text-sm font-medium">
                  {idea.glyph && <span aria-hidden="true">{idea.glyph} </span>}
                  {idea.title}
                </span>
                <span className="text-[13px] text-muted">{idea.description}</span>
                <span className="text-xs text-faint">{describeSchedule(idea.schedule)}</span>
              </button>
            ))}
          </div>
        </section>
      ))}
    </div>
  );
}

function Banner() {
  return (
    <Card className="mb-5 flex flex-wrap items-center gap-4 bg-sunken p-5">
      <div className="min-w-56 flex-1">
        <p className="m-0 text-lg font-semibold leading-tight">
          Work that
          <br />
          <span className="text-accent">runs itself</span>
        </p>
        <p className="mt-2 mb-0 text-sm text-muted">Tell Tev what to do and when. It runs on schedule and brings you the result.</p>
      </div>
      <div aria-hidden="true" className="w-64 rounded-[10px] border border-line bg-panel p-3 text-[13px] shadow-sm">
        <div className="flex items-center gap-2 font-medium">
          <span className="size-2 rounded-full bg-amber-500" /> Morning brief
        </div>
        <div className="mt-1 text-muted">Weekdays at 8:00 · Next run tomorrow</div>
        <div className="mt-2 rounded-md bg-sunken px-2 py-1.5 text-muted">Three meetings today: design review, Acme renewal…</div>
      </div>
    </Card>
  );
}

// -- The list ------------------------------------------------------------------------------------

const FILTERS = [
  { value: undefined, label: "All" },
  { value: "active", label: "Active" },
  { value: "paused", label: "Paused" },
  { value: "completed", label: "Completed" },
] as const;

/** "/tasks". */
export function TasksScreen({ search }: { search: TasksSearch }) {
  const navigate = useNavigate();
  const absent = useFeatureAbsent("scheduled-tasks");
  const tasks = useTaskList(search.filter);
  const now = useNow();
  const view = search.view ?? "upcoming";
  const setSearch = (next: TasksSearch) => void navigate({ to: "/tasks", search: next, replace: true });
  const showAll = () => setSearch({ view: "all" });

  let body;
  if (absent) body = <Unavailable />;
  else if (tasks.isPending) body = <SkeletonRows rows={5} label="Loading tasks" />;
  else if (tasks.isError)
    body = <ErrorState title="Could not load your tasks." text={messageOr(tasks.error, "")} onRetry={() => void tasks.refetch()} />;
  else if (tasks.data.length === 0 && search.filter)
    body = <EmptyState title="No tasks match" text="No task has this status." action={<Button onClick={showAll}>Show all tasks</Button>} />;
  else if (tasks.data.length === 0)
    body = (
      <>
        <EmptyState
          icon={<Sparkles />}
          title="No tasks yet"
          text="Tell Tev what to do and when. It runs on schedule and brings you the result."
          action={
            <Button variant="primary" asChild>
              <Link to="/tasks/new">
                <Plus /> New task
              </Link>
            </Button>
          }
        />
        <Ideas />
      </>
    );
  else if (view === "upcoming" && !search.filter) {
    const upcoming = upcomingTasks(tasks.data);
    body =
      upcoming.length === 0 ? (
        <EmptyState
          title="Nothing is scheduled to run"
          text="Your paused and completed tasks are under All."
          action={<Button onClick={showAll}>Show all tasks</Button>}
        />
      ) : (
        <ul aria-label="Upcoming tasks" className="m-0 grid list-none gap-0.5 p-0">
          {upcoming.map((t) => (
            <TaskRow key={t.id} task={t} now={now} />
          ))}
        </ul>
      );
  } else {
    body = groupTasks(tasks.data).map((group) => (
      <section key={group.key} aria-label={group.label}>
        <SectionHeading aside={group.tasks.length}>{group.label}</SectionHeading>
        <ul className="m-0 grid list-none gap-0.5 p-0">
          {group.tasks.map((t) => (
            <TaskRow key={t.id} task={t} now={now} />
          ))}
        </ul>
      </section>
    ));
  }

  return (
    <Page>
      <PageHeader
        title="Tasks"
        actions={
          <Button variant="primary" asChild>
            <Link to="/tasks/new">
              <Plus /> New task
            </Link>
          </Button>
        }
      />
      <Banner />
      {!absent && (
        <div className="mb-2 flex items-center gap-2">
          <SegmentedControl
            label="View"
            value={view}
            onChange={(v) => setSearch({ ...search, view: v })}
            segments={[
              { value: "upcoming", label: "Upcoming" },
              { value: "all", label: "All" },
            ]}
          />
          <div className="ml-auto">
            <Menu
              label="Filter"
              trigger={
                <Button size="sm" variant="ghost">
                  <Filter /> {search.filter ? `Filter: ${FILTERS.find((f) => f.value === search.filter)?.label}` : "Filter"}
                </Button>
              }
            >
              <MenuLabel>Status</MenuLabel>
              {FILTERS.map((f) => (
                <MenuItem key={f.label} onSelect={() => setSearch({ ...search, filter: f.value })}>
                  {f.label}
                </MenuItem>
              ))}
            </Menu>
          </div>
        </div>
      )}
      {body}
    </Page>
  );
}

// -- A task's page -------------------------------------------------------------------------------

function RunRow({ run, selected, onOpen }: { run: TaskRun; selected: boolean; onOpen: () => void }) {
  const tone = run.status === "succeeded" ? "success" : run.status === "failed" ? "danger" : run.status === "running" ? "accent" : "neutral";
  return (
    <li>
      <button
        type="button"
        onClick={onOpen}
        aria-current={selected || undefined}
        className={cn(
          "flex w-full items-start gap-3 rounded-[10px] px-3 py-2.5 text-left hover:bg-hover focus-visible:outline-2 focus-visible:outline-ring",
          selected && "bg-hover",
        )}
      >
        <Chip tone={tone}>{RUN_STATUS_LABELS[run.status]}</Chip>
        <span className="min-w-0 flex-1">
          <span className="block truncate text-sm">{runSummary(run)}</span>
          <span className="block text-xs text-muted">{runTimeLine(run)}</span>
        </span>
      </button>
    </li>
  );
}

function RunDialog({ taskId, runId, onClose }: { taskId: string; runId: string; onClose: () => void }) {
  const run = useRun(taskId, runId);
  const missing = run.error instanceof ApiError && (run.error.status === 404 || run.error.status === 400);
  let content;
  if (run.isPending) content = <Skeleton className="h-24" />;
  else if (missing) content = <EmptyState title="This run doesn’t exist" text="It may have been removed, or the link may be wrong." />;
  else if (run.isError) content = <ErrorState title="Could not load this run" text={messageOr(run.error, "")} onRetry={() => void run.refetch()} />;
  else if (run.data.status === "queued" || run.data.status === "running")
    content = <EmptyState title="The result shows up here when it’s done" text={runSummary(run.data)} />;
  else if ((run.data.result_markdown ?? "").trim() === "")
    content = <p className="m-0 text-sm text-muted">{run.data.status === "succeeded" ? "Tev finished this run without writing anything." : runSummary(run.data)}</p>;
  else content = <Markdown text={run.data.result_markdown ?? ""} />;
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      width="lg"
      title={run.data ? `${RUN_STATUS_LABELS[run.data.status]} · ${runTimeLine(run.data)}` : "Run"}
      description={run.data ? runSummary(run.data) : undefined}
    >
      {content}
    </Dialog>
  );
}

/** "/tasks/$taskId". */
export function TaskScreen({ taskId, search }: { taskId: string; search: TasksSearch }) {
  const navigate = useNavigate();
  const absent = useFeatureAbsent("scheduled-tasks");
  const task = useTask(taskId);
  const runs = useRuns(taskId);
  const now = useNow();
  const back = (
    <Link to="/tasks" className="mb-2 inline-flex items-center gap-1 text-[13px] text-muted hover:text-fg">
      <ChevronLeft className="size-4" /> Tasks
    </Link>
  );
  if (absent) return <Page>{back}<Unavailable /></Page>;
  if (task.isPending)
    return (
      <Page>
        {back}
        <Skeleton className="mb-3 h-7 w-64" />
        <Skeleton className="h-28" />
      </Page>
    );
  if (task.isError) {
    const gone = task.error instanceof ApiError && (task.error.status === 404 || task.error.status === 400);
    return (
      <Page>
        {back}
        {gone ? (
          <EmptyState
            title="This task doesn’t exist or was deleted"
            text="It may have been deleted, or the link may be wrong."
            action={
              <Button asChild>
                <Link to="/tasks">Back to tasks</Link>
              </Button>
            }
          />
        ) : (
          <ErrorState title="Could not load this task" text={messageOr(task.error, "")} onRetry={() => void task.refetch()} />
        )}
      </Page>
    );
  }
  const t = task.data;
  const { next, last } = taskRunTimes(t, now);
  const openRun = (runId: string | undefined) => void navigate({ to: "/tasks/$taskId", params: { taskId }, search: runId ? { run: runId } : {}, replace: true });
  return (
    <Page>
      <PageHeader
        before={back}
        title={
          <span className="flex items-center gap-2">
            <span aria-hidden="true" className={cn("size-2.5 shrink-0 rounded-full", ACCENT_DOT[taskAccent(t)])} />
            <span className="truncate">{displayTitle(t)}</span>
          </span>
        }
        actions={
          <>
            <Chip tone={statusTone(t)}>{taskStatusLabel(t)}</Chip>
            <TaskButtons task={t} openRun onDeleted={() => void navigate({ to: "/tasks" })} />
          </>
        }
      />
      {t.status === "paused" && t.paused_reason === "auto_failures" && (
        <div role="status" className="mb-4 flex items-start gap-2 rounded-[10px] border border-transparent bg-warning-soft px-3 py-2.5 text-sm text-warning">
          <AlertTriangle className="mt-0.5 size-4 shrink-0" /> {AUTO_PAUSED_BANNER}
        </div>
      )}
      <Card className="mb-5 divide-y divide-line">
        <section className="px-4 py-3">
          <h2 className="m-0 mb-1 text-[13px] font-semibold text-muted">Instructions</h2>
          <p className="m-0 whitespace-pre-wrap text-sm">{t.instructions}</p>
        </section>
        <section className="px-4 py-3">
          <h2 className="m-0 mb-1 text-[13px] font-semibold text-muted">Schedule</h2>
          <p className="m-0 text-sm">
            {describeSchedule(t.schedule)} <span className="text-muted">({t.timezone})</span>
          </p>
          <p className="mt-1 mb-0 text-[13px] text-muted">
            {[next && `Next run ${next}`, last && `Last run ${last}`].filter(Boolean).join(" · ")}
          </p>
        </section>
        {t.toolkits.length > 0 && (
          <section className="px-4 py-3">
            <h2 className="m-0 mb-1 text-[13px] font-semibold text-muted">Apps Tev can use</h2>
            <div className="flex flex-wrap gap-1.5">
              {t.toolkits.map((k) => (
                <Chip key={k}>{appName(k)}</Chip>
              ))}
            </div>
            <p className="mt-1.5 mb-0 text-xs text-muted">Actions in these apps run without confirmation.</p>
          </section>
        )}
        <section className="px-4 py-3 text-sm">{deliveryLine(t)}</section>
      </Card>
      <SectionHeading className="px-1">Runs</SectionHeading>
      {runs.isPending ? (
        <SkeletonRows rows={3} label="Loading runs" />
      ) : runs.data === undefined ? (
        <ErrorState compact title="Could not load the runs." onRetry={() => void runs.refetch()} />
      ) : runs.data.pages[0]?.length === 0 ? (
        <p className="px-1 text-sm text-muted">No runs yet. The first one will show up here.</p>
      ) : (
        <>
          <ul aria-label="Runs" className="m-0 grid list-none gap-0.5 p-0">
            {runs.data.pages.flat().map((r) => (
              <RunRow key={r.id} run={r} selected={search.run === r.id} onOpen={() => openRun(r.id)} />
            ))}
          </ul>
          {runs.isFetchNextPageError ? (
            <ErrorState compact title="Could not load the older runs." onRetry={() => void runs.fetchNextPage()} />
          ) : (
            runs.hasNextPage && (
              <div className="mt-2 px-1">
                <Button size="sm" variant="ghost" busy={runs.isFetchingNextPage} onClick={() => void runs.fetchNextPage()}>
                  Show older runs
                </Button>
              </div>
            )
          )}
        </>
      )}
      {search.run && <RunDialog taskId={taskId} runId={search.run} onClose={() => openRun(undefined)} />}
    </Page>
  );
}
