// The side sheet of one agent task, opened from the to-dos screen: status, question, result,
// steps and activity, with the controls that fit its status.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState, type KeyboardEvent } from "react";
import { messageOr } from "../../lib/api/errors";
import type { AgentTask } from "../../lib/api/readers";
import { queryKeys } from "../../lib/query";
import { agentTaskPollInterval } from "../../lib/polling";
import { Button, Chip, ErrorState, Sheet, SkeletonRows, Textarea } from "../../components/ui";
import { STEP_LABELS, TASK_STATUS_LABELS, taskControls } from "./blocks";
import { useApi } from "../../lib/api/useApi";

const when = (iso: string | null) => {
  if (!iso) return null;
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return null;
  return d.toLocaleString(undefined, { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
};

export function AgentTaskSheet({ taskId, onClose }: { taskId: string | null; onClose: () => void }) {
  return (
    <Sheet open={taskId !== null} onOpenChange={(open) => !open && onClose()} title="Task">
      {taskId && <TaskBody taskId={taskId} />}
    </Sheet>
  );
}

function TaskBody({ taskId }: { taskId: string }) {
  const service = useApi();
  const queryClient = useQueryClient();
  const key = queryKeys.agentTasks.detail(taskId);
  // Read afresh on every opening: the task moves on while the sheet is closed.
  const read = useQuery({
    queryKey: key,
    queryFn: ({ signal }) => service.agentTasks.detail(taskId, signal),
    staleTime: 0,
    refetchInterval: (q) => agentTaskPollInterval(q.state.data?.task),
  });
  const [answer, setAnswer] = useState("");
  const [busy, setBusy] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  const settle = (task: AgentTask) => {
    queryClient.setQueryData(key, (old: { events: unknown[] } | undefined) => ({ task, events: old?.events ?? [] }));
    void queryClient.invalidateQueries({ queryKey: key });
    void queryClient.invalidateQueries({ queryKey: queryKeys.agentTasks.all() });
  };

  const act = async (name: string, call: () => Promise<AgentTask>, fallback: string) => {
    if (busy) return;
    setBusy(name);
    setFailure(null);
    try {
      settle(await call());
      if (name === "answer") setAnswer("");
    } catch (e) {
      setFailure(messageOr(e, fallback));
    } finally {
      setBusy(null);
    }
  };

  if (read.isPending) return <SkeletonRows rows={5} label="Loading task" />;
  if (read.isError) return <ErrorState title="Could not load this task." text={messageOr(read.error, "")} onRetry={() => void read.refetch()} />;

  const { task, events } = read.data;
  const sendAnswer = () => {
    const text = answer.trim();
    if (text !== "") void act("answer", () => service.agentTasks.answer(taskId, text), "Could not send your answer.");
  };
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      sendAnswer();
    }
  };
  const updated = when(task.updated_at ?? task.created_at);
  const result = typeof task.result === "string" ? task.result : task.result == null ? null : JSON.stringify(task.result, null, 2);

  return (
    <div className="grid gap-5 text-[13px]">
      <div className="grid gap-1.5">
        <div>
          <Chip tone={task.status === "failed" ? "danger" : task.status === "succeeded" ? "success" : task.status.startsWith("waiting") ? "warning" : "neutral"}>
            {TASK_STATUS_LABELS[task.status]}
          </Chip>
        </div>
        <h3 className="m-0 text-base font-semibold">{task.title || "Untitled task"}</h3>
        {updated && <p className="m-0 text-xs text-muted">Updated {updated}</p>}
      </div>
      {taskControls(task.status).length > 0 && (
        <div className="flex flex-wrap gap-2">
          {taskControls(task.status).map((c) => (
            <Button key={c.action} size="sm" variant={c.action === "cancel" ? "ghost" : "secondary"} busy={busy === c.action} onClick={() => void act(c.action, () => service.agentTasks.control(taskId, c.action), "Could not change this task.")}>
              {c.label}
            </Button>
          ))}
        </div>
      )}
      {failure && (
        <p role="alert" className="m-0 text-danger">
          {failure}
        </p>
      )}
      {task.question && (
        <section aria-label="Tev needs an answer" className="grid gap-2 rounded-lg border border-line bg-bg p-3">
          <h4 className="m-0 text-[13px] font-semibold">Tev needs an answer</h4>
          <p className="m-0">{task.question}</p>
          <Textarea aria-label="Type your answer" placeholder="Type your answer" value={answer} onChange={(e) => setAnswer(e.target.value)} onKeyDown={onKey} className="min-h-20" />
          <p className="m-0 text-xs text-muted">Enter to send, Shift+Enter for a new line</p>
          <div>
            <Button size="sm" variant="primary" disabled={answer.trim() === ""} busy={busy === "answer"} onClick={sendAnswer}>
              Send answer
            </Button>
          </div>
        </section>
      )}
      {task.error && <p className="m-0 text-danger">{task.error}</p>}
      {result && (
        <section className="grid gap-1">
          <h4 className="m-0 text-[13px] font-semibold">Result</h4>
          <p className="m-0 whitespace-pre-wrap">{result}</p>
        </section>
      )}
      {task.plan.length > 0 && (
        <section className="grid gap-1">
          <h4 className="m-0 text-[13px] font-semibold">Steps</h4>
          <ol className="m-0 grid gap-1 pl-5">
            {task.plan.map((s, i) => (
              <li key={i}>
                {s.title} <span className="text-muted">· {STEP_LABELS[s.status] ?? s.status}</span>
              </li>
            ))}
          </ol>
        </section>
      )}
      {events.length > 0 && (
        <section className="grid gap-1">
          <h4 className="m-0 text-[13px] font-semibold">Activity</h4>
          <ul className="m-0 grid gap-2 p-0">
            {events.map((e) => (
              <li key={e.id} className="list-none">
                <p className="m-0">
                  {e.title} {when(e.created_at) && <span className="text-xs text-muted">· {when(e.created_at)}</span>}
                </p>
                {e.detail && <p className="m-0 text-muted">{e.detail}</p>}
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
