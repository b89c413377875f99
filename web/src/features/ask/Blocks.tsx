// The interactive blocks of an answer.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import { CheckCircle2, ExternalLink, XCircle } from "lucide-react";
import { useContext, useRef, useState, type KeyboardEvent } from "react";
import { ApiError, messageOr } from "../../lib/api/errors";
import type { Artifact } from "../../lib/api/readers";
import { useApi } from "../../lib/api/useApi";
import { openExternal } from "../../lib/links";
import { queryKeys } from "../../lib/query";
import { Button, Card, Chip, Input, cn } from "../../components/ui";
import {
  PROPOSAL_OUTCOME,
  STEP_LABELS,
  TASK_STATUS_LABELS,
  type ActionResultBlock,
  type Block,
  type ItemListBlock,
  type ProposalBlock,
  type ProposalStatus,
  type TaskBlock,
} from "./blocks";
import { FileCardSlot } from "./fileCardSlot";

const FINISHED = new Set(["succeeded", "failed", "cancelled"]);

export function BlockView({ block, onSuggestion, refreshChat }: { block: Block; onSuggestion: (text: string) => void; refreshChat: () => void }) {
  switch (block.type) {
    case "proposal":
      return <ProposalCard block={block} refreshChat={refreshChat} />;
    case "item_list":
      return <ItemList block={block} />;
    case "action_result":
      return <ActionResult block={block} />;
    case "suggestions":
      return (
        <div className="flex flex-wrap gap-2">
          {block.items.map((item) => (
            <Button key={item} size="sm" variant="secondary" onClick={() => onSuggestion(item)}>
              {item}
            </Button>
          ))}
        </div>
      );
    case "task":
      return <TaskCard block={block} />;
    case "artifact":
      return <FileBlock file={{ ...block, id: block.artifact_id }} />;
  }
}

function FileBlock({ file }: { file: Artifact }) {
  const FileCard = useContext(FileCardSlot);
  return FileCard ? <FileCard file={file} /> : null;
}

/** An outside address opens in the browser (the shell's link opener in desktop mode); only http(s). */
function ExternalAnchor({ url, children, className }: { url: string; children: React.ReactNode; className?: string }) {
  return (
    <a
      href={url}
      target="_blank"
      rel="noopener noreferrer"
      className={className}
      onClick={(e) => {
        e.preventDefault();
        openExternal(url);
      }}
    >
      {children}
    </a>
  );
}

function ItemList({ block }: { block: ItemListBlock }) {
  return (
    <Card className="max-w-xl overflow-hidden">
      {block.title && <p className="m-0 border-b border-line px-3 py-2 text-[13px] font-semibold">{block.title}</p>}
      <ul className="m-0 list-none divide-y divide-line p-0">
        {block.rows.map((row, i) => {
          const body = (
            <>
              {row.badge && <Chip>{row.badge}</Chip>}
              <span className="min-w-0 flex-1">
                <span className="block truncate text-sm">{row.title}</span>
                {row.subtitle && <span className="block truncate text-xs text-muted">{row.subtitle}</span>}
              </span>
              {row.meta && <span className="shrink-0 text-xs text-muted">{row.meta}</span>}
            </>
          );
          const rowClass = "flex min-h-11 items-center gap-2 px-3 py-1.5";
          return (
            <li key={i}>
              {row.link?.kind === "meeting" ? (
                <Link to="/meetings/$meetingId" params={{ meetingId: row.link.meeting_id }} className={cn(rowClass, "text-fg no-underline hover:bg-hover")}>
                  {body}
                </Link>
              ) : row.link?.kind === "external" && row.link.url ? (
                <ExternalAnchor url={row.link.url} className={cn(rowClass, "text-fg no-underline hover:bg-hover")}>
                  {body}
                  <ExternalLink className="size-3.5 text-faint" aria-hidden="true" />
                </ExternalAnchor>
              ) : (
                <div className={rowClass}>{body}</div>
              )}
            </li>
          );
        })}
      </ul>
      {block.footer && <p className="m-0 border-t border-line px-3 py-2 text-xs text-muted">{block.footer}</p>}
    </Card>
  );
}

function ActionResult({ block }: { block: ActionResultBlock }) {
  const ok = block.status === "success";
  return (
    <div className="flex max-w-xl items-center gap-2 text-sm">
      {ok ? <CheckCircle2 className="size-4 text-success" aria-hidden="true" /> : <XCircle className="size-4 text-danger" aria-hidden="true" />}
      <span className="min-w-0 flex-1">
        {block.title}
        {block.description && <span className="text-muted"> — {block.description}</span>}
      </span>
      {block.external_url && (
        <ExternalAnchor url={block.external_url} className="text-accent">
          Open
        </ExternalAnchor>
      )}
    </div>
  );
}

function ProposalCard({ block, refreshChat }: { block: ProposalBlock; refreshChat: () => void }) {
  const service = useApi();
  const [status, setStatus] = useState<ProposalStatus>(block.status);
  const [result, setResult] = useState<ActionResultBlock | null>(null);
  const [failed, setFailed] = useState(false);
  const [busy, setBusy] = useState<"confirm" | "reject" | null>(null);
  const running = useRef(false);

  const decide = async (decision: "confirm" | "reject") => {
    if (running.current) return;
    running.current = true;
    setBusy(decision);
    setFailed(false);
    try {
      const answer = (await service.chat[decision === "confirm" ? "confirmAction" : "rejectAction"](block.id)) as unknown;
      const proposal = (answer as { proposal?: { status?: string } } | undefined)?.proposal;
      const next = (proposal?.status as ProposalStatus | undefined) ?? (decision === "confirm" ? "confirmed" : "rejected");
      setStatus(next);
      const action = (answer as { action_result?: unknown } | undefined)?.action_result as ActionResultBlock | undefined;
      if (action && typeof action === "object" && action.title) setResult(action);
    } catch (e) {
      if (e instanceof ApiError && (e.status === 409 || e.status === 410)) setStatus("expired");
      else setFailed(true);
    } finally {
      running.current = false;
      setBusy(null);
      refreshChat();
    }
  };

  return (
    <Card className="grid max-w-xl gap-3 p-3">
      <div>
        {block.kicker && <p className="m-0 text-xs font-medium text-muted">{block.kicker}</p>}
        <p className="m-0 text-sm font-semibold">{block.title}</p>
      </div>
      {block.items.length > 0 && (
        <ul className="m-0 grid list-none gap-1.5 p-0">
          {block.items.map((item, i) => (
            <li key={i} className="flex flex-wrap items-center gap-2 text-sm">
              <span>{item.title}</span>
              {item.badges.map((b) => (
                <Chip key={b.label} tone={b.tone === "success" ? "success" : b.tone === "warn" ? "warning" : b.tone === "accent" || b.tone === "info" ? "accent" : "neutral"}>
                  {b.label}
                </Chip>
              ))}
              {item.meta && <span className="text-xs text-muted">{item.meta}</span>}
            </li>
          ))}
        </ul>
      )}
      {block.details.length > 0 && (
        <dl className="m-0 grid grid-cols-[max-content_1fr] gap-x-3 gap-y-1 text-[13px]">
          {block.details.map((d, i) => (
            <div key={i} className="contents">
              <dt className="text-muted">{d.label}</dt>
              <dd className={cn("m-0", d.multiline && "whitespace-pre-wrap")}>{d.value}</dd>
            </div>
          ))}
        </dl>
      )}
      {block.warnings.map((w) => (
        <p key={w} className="m-0 text-[13px] text-warning">
          {w}
        </p>
      ))}
      {status === "pending" ? (
        <div className="flex gap-2">
          <Button size="sm" variant="ghost" onClick={() => void decide("reject")} busy={busy === "reject"} disabled={busy !== null}>
            Reject
          </Button>
          <Button size="sm" variant="primary" onClick={() => void decide("confirm")} busy={busy === "confirm"} disabled={busy !== null}>
            Confirm
          </Button>
        </div>
      ) : (
        <p className="m-0 text-[13px] text-muted" role="status">
          {PROPOSAL_OUTCOME[status]}
        </p>
      )}
      {failed && (
        <p className="m-0 text-[13px] text-danger" role="alert">
          Could not complete the action
        </p>
      )}
      {result && <ActionResult block={result} />}
    </Card>
  );
}

function TaskCard({ block }: { block: TaskBlock }) {
  const service = useApi();
  const queryClient = useQueryClient();
  const task = useQuery({
    queryKey: queryKeys.agentTasks.detail(block.task_id),
    queryFn: ({ signal }) => service.agentTasks.detail(block.task_id, signal),
    refetchInterval: (q) => (q.state.data && FINISHED.has(q.state.data.task.status) ? false : 6_000),
  });
  const status = task.data?.task.status ?? block.status;
  const steps = task.data ? task.data.task.plan : block.steps;
  const question = task.data ? task.data.task.question : block.question;
  const result = task.data ? task.data.task.result : block.result;
  const [answer, setAnswer] = useState("");
  const [sending, setSending] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const send = async () => {
    const text = answer.trim();
    if (text === "" || sending) return;
    setSending(true);
    setFailure(null);
    try {
      const updated = await service.agentTasks.answer(block.task_id, text);
      queryClient.setQueryData(queryKeys.agentTasks.detail(block.task_id), (old: { events: unknown[] } | undefined) => ({ task: updated, events: old?.events ?? [] }));
      setAnswer("");
    } catch (e) {
      // The card keeps the answer so it can be sent again, and says why it was not.
      setFailure(messageOr(e, "Could not send your answer."));
    } finally {
      setSending(false);
    }
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter" && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void send();
    }
  };
  return (
    <Card className="grid max-w-xl gap-2 p-3">
      <div className="flex items-center gap-2">
        <p className="m-0 min-w-0 flex-1 truncate text-sm font-semibold">{task.data?.task.title || block.title}</p>
        <Chip tone={status === "failed" ? "danger" : status === "succeeded" ? "success" : status.startsWith("waiting") ? "warning" : "neutral"}>
          {TASK_STATUS_LABELS[status]}
        </Chip>
      </div>
      {steps.length > 0 && (
        <ol className="m-0 grid gap-1 pl-5 text-[13px]">
          {steps.map((s, i) => (
            <li key={i}>
              {s.title} <span className="text-muted">· {STEP_LABELS[s.status] ?? s.status}</span>
            </li>
          ))}
        </ol>
      )}
      {typeof result === "string" && result.trim() !== "" && <p className="m-0 whitespace-pre-wrap text-[13px]">{result}</p>}
      {question && !FINISHED.has(status) && (
        <div className="grid gap-1.5">
          <p className="m-0 text-[13px]">{question}</p>
          <div className="flex gap-2">
            <div className="flex-1">
              <Input aria-label="Answer…" placeholder="Answer…" value={answer} onChange={(e) => setAnswer(e.target.value)} onKeyDown={onKey} />
            </div>
            <Button size="md" onClick={() => void send()} disabled={answer.trim() === ""} busy={sending}>
              Send
            </Button>
          </div>
          {failure && (
            <p role="alert" className="m-0 text-[13px] text-danger">
              {failure}
            </p>
          )}
        </div>
      )}
      <div>
        <Button size="sm" variant="link" asChild>
          <Link to="/todos">Open in To-dos</Link>
        </Button>
      </div>
    </Card>
  );
}
