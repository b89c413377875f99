// How often lists read again by themselves. The realtime socket tells the page of changes while
// it is connected; while it is down, a list whose items are still moving is read on a rhythm.
import { useSyncExternalStore } from "react";
import { socketConnection } from "./realtime";

export const LIST_POLL_MS = 30_000;
export const AGENT_TASK_POLL_MS = 6_000;

const FINISHED_TASK = new Set(["succeeded", "failed", "cancelled"]);

/** A meeting or folder list: every 30 s while one of its meetings is processed and the socket is down. */
export function listPollInterval(anyProcessing: boolean, socketUp: boolean): number | false {
  return anyProcessing && !socketUp ? LIST_POLL_MS : false;
}

/** The agent-task list: every 6 s while any task has not finished, whatever the socket does. */
export function agentTaskListPollInterval(tasks: ReadonlyArray<{ status: string }> | undefined): number | false {
  return (tasks ?? []).some((t) => !FINISHED_TASK.has(t.status)) ? AGENT_TASK_POLL_MS : false;
}

/** One agent task: every 6 s until it has finished. */
export function agentTaskPollInterval(task: { status: string } | undefined): number | false {
  return task && FINISHED_TASK.has(task.status) ? false : AGENT_TASK_POLL_MS;
}

/** Whether the realtime socket is connected, as a hook. */
export function useSocketUp(): boolean {
  return useSyncExternalStore(
    (listener) => {
      const off = socketConnection.subscribe(listener);
      return () => void off();
    },
    socketConnection.get,
  );
}
