// The task screens' reads and actions through the data cache.
import { useInfiniteQuery, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { toast } from "sonner";
import { ApiError, errorCode } from "../../lib/api/errors";
import { TOOLKIT_NAMES, type ScheduledTask, type TaskRun } from "../../lib/api/readers";
import { queryKeys } from "../../lib/query";
import { useApi, useSocketConnected } from "../settings/controls";
import { displayTitle, taskErrorText } from "./present";

/** 4xx answers are final; anything else is tried once more. */
export function retryOnce(count: number, error: unknown): boolean {
  if (error instanceof ApiError && error.status >= 400 && error.status < 500) return false;
  return count < 1;
}

export function appName(toolkit: string): string {
  return (TOOLKIT_NAMES as Record<string, string>)[toolkit] ?? toolkit;
}

export function useTaskList(status?: string) {
  const api = useApi();
  const connected = useSocketConnected();
  return useQuery({
    queryKey: queryKeys.scheduledTasks.list(status),
    queryFn: ({ signal }) => api.scheduledTasks.list(status, signal),
    staleTime: 30_000,
    retry: retryOnce,
    // Polling stands in for the socket while it is down.
    refetchInterval: connected ? false : 30_000,
  });
}

export function useTask(taskId: string) {
  const api = useApi();
  return useQuery({
    queryKey: queryKeys.scheduledTasks.detail(taskId),
    queryFn: ({ signal }) => api.scheduledTasks.detail(taskId, signal),
    staleTime: 30_000,
    retry: retryOnce,
  });
}

export const RUNS_PAGE = 20;

/** Where the next older page of runs starts; none once a page came back short. */
export function olderRunsCursor(page: readonly TaskRun[]): string | undefined {
  if (page.length < RUNS_PAGE) return undefined;
  return page[page.length - 1]?.created_at ?? undefined;
}

/** A task's runs, newest first, a page at a time: older ones are read on request with `before`. */
export function useRuns(taskId: string) {
  const api = useApi();
  return useInfiniteQuery({
    queryKey: queryKeys.scheduledTasks.runs(taskId),
    queryFn: ({ signal, pageParam }) => api.scheduledTasks.runs(taskId, pageParam ? { limit: RUNS_PAGE, before: pageParam } : { limit: RUNS_PAGE }, signal),
    initialPageParam: undefined as string | undefined,
    getNextPageParam: olderRunsCursor,
    staleTime: 30_000,
    retry: retryOnce,
  });
}

export function useRun(taskId: string, runId: string | undefined) {
  const api = useApi();
  return useQuery({
    queryKey: queryKeys.scheduledTasks.run(taskId, runId ?? ""),
    queryFn: ({ signal }) => api.scheduledTasks.runDetail(taskId, runId!, signal),
    enabled: runId !== undefined,
    retry: retryOnce,
  });
}

export function useSuggestions(enabled = true) {
  const api = useApi();
  return useQuery({
    queryKey: queryKeys.scheduledTasks.suggestions(),
    queryFn: ({ signal }) => api.scheduledTasks.suggestions(signal),
    staleTime: 5 * 60_000,
    retry: retryOnce,
    enabled,
  });
}

export function useIntegrations() {
  const api = useApi();
  return useQuery({
    queryKey: ["integrations"],
    queryFn: ({ signal }) => api.integrations.list(signal),
    staleTime: 30_000,
  });
}

type Action = "run" | "pause" | "resume" | "remove";

const FALLBACK: Record<Action, string> = {
  run: "Could not start the task.",
  pause: "Could not pause the task.",
  resume: "Could not resume the task.",
  remove: "Could not delete the task.",
};

/** Run now, pause, resume and delete, with their notices. */
export function useTaskActions() {
  const api = useApi();
  const qc = useQueryClient();
  const navigate = useNavigate();

  const fail = (action: Action, task: ScheduledTask, error: unknown) => {
    const code = errorCode(error);
    if (code === "scheduled_task_completed" || code === "run_not_queued") void qc.invalidateQueries({ queryKey: queryKeys.scheduledTasks.all() });
    const text = taskErrorText(error, FALLBACK[action], appName);
    if (code === "scheduled_tasks_unavailable" || text === null) return;
    const edit = code === "schedule_in_past" || code === "scheduled_task_completed";
    toast.error(text, {
      id: `task-${action}-${task.id}`,
      action: edit ? { label: "Edit", onClick: () => void navigate({ to: "/tasks/$taskId/edit", params: { taskId: task.id } }) } : undefined,
    });
  };

  const settle = (task: ScheduledTask, updated?: ScheduledTask) => {
    if (updated) qc.setQueryData(queryKeys.scheduledTasks.detail(task.id), updated);
    void qc.invalidateQueries({ queryKey: queryKeys.scheduledTasks.lists() });
    void qc.invalidateQueries({ queryKey: queryKeys.scheduledTasks.detail(task.id) });
    void qc.invalidateQueries({ queryKey: queryKeys.scheduledTasks.runs(task.id) });
  };

  const run = useMutation({
    mutationFn: ({ task }: { task: ScheduledTask; openRun?: boolean }) => api.scheduledTasks.run(task.id),
    onSuccess: (newRun, { task, openRun }) => {
      settle(task);
      toast(`Running “${displayTitle(task)}” now`, { id: `task-run-now-${task.id}`, description: "You’ll get a note here when it finishes." });
      if (openRun) void navigate({ to: "/tasks/$taskId", params: { taskId: task.id }, search: { run: newRun.id } });
    },
    onError: (error, { task }) => fail("run", task, error),
  });
  const pause = useMutation({
    mutationFn: ({ task }: { task: ScheduledTask }) => api.scheduledTasks.pause(task.id),
    onSuccess: (updated, { task }) => {
      settle(task, updated);
      toast(`Paused “${displayTitle(task)}”.`, { id: `task-pause-${task.id}` });
    },
    onError: (error, { task }) => fail("pause", task, error),
  });
  const resume = useMutation({
    mutationFn: ({ task }: { task: ScheduledTask }) => api.scheduledTasks.resume(task.id),
    onSuccess: (updated, { task }) => {
      settle(task, updated);
      toast(`Resumed “${displayTitle(task)}”.`, { id: `task-resume-${task.id}` });
    },
    onError: (error, { task }) => fail("resume", task, error),
  });
  const remove = useMutation({
    mutationFn: ({ task }: { task: ScheduledTask }) => api.scheduledTasks.remove(task.id),
    onSuccess: (_v, { task }) => {
      qc.removeQueries({ queryKey: queryKeys.scheduledTasks.detail(task.id) });
      void qc.invalidateQueries({ queryKey: queryKeys.scheduledTasks.lists() });
      toast(`Deleted “${displayTitle(task)}”.`, { id: `task-delete-${task.id}` });
    },
    onError: (error, { task }) => fail("remove", task, error),
  });
  return { run, pause, resume, remove };
}
