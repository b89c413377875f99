// The messages of a chat. Stored messages render once; only the answer being written re-renders
// as its pieces arrive.
import { Link } from "@tanstack/react-router";
import { AlertCircle, ArrowDown, Check, CircleDashed, Copy, ThumbsDown, ThumbsUp, Wrench } from "lucide-react";
import { memo, useDeferredValue, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type MouseEvent, type ReactNode } from "react";
import { Markdown } from "../../components/Markdown";
import { chatLocalStore } from "../../lib/storage";
import { openExternal } from "../../lib/links";
import { Chip, IconButton, Spinner, cn } from "../../components/ui";
import { BlockView } from "./Blocks";
import { toolLabel, type ChatMessage } from "./chat";
import { monthDay } from "./time";
import { useAnswer, type AnswerStore } from "./useChat";

/** Links in service-written Markdown open outside the page, and only when they are http(s). */
export function openLinksOutside(e: MouseEvent<HTMLElement>) {
  const anchor = (e.target as HTMLElement).closest("a");
  if (!anchor || !e.currentTarget.contains(anchor)) return;
  e.preventDefault();
  openExternal(anchor.getAttribute("href"));
}

interface ConversationProps {
  messages: ChatMessage[];
  answerStore: AnswerStore;
  pending: boolean;
  onSuggestion: (text: string) => void;
  refreshChat: () => void;
  scrollRef: React.RefObject<HTMLElement | null>;
  footer?: ReactNode;
}

export function Conversation({ messages, answerStore, pending, onSuggestion, refreshChat, scrollRef }: ConversationProps) {
  const [away, setAway] = useState(false);
  const follow = useRef(true);
  const answer = useAnswer(answerStore);

  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    // A view that follows keeps following when it changes size (the window, or the dock
    // growing open): the newest message stays in view instead of sliding away.
    let height = el.clientHeight;
    const resized = () => {
      if (el.clientHeight === height) return false;
      height = el.clientHeight;
      if (follow.current) el.scrollTop = el.scrollHeight;
      return follow.current;
    };
    const onScroll = () => {
      if (resized()) return;
      const near = el.scrollHeight - el.scrollTop - el.clientHeight <= 96;
      follow.current = near;
      setAway(!near);
    };
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(() => void resized()) : null;
    observer?.observe(el);
    el.addEventListener("scroll", onScroll, { passive: true });
    return () => {
      observer?.disconnect();
      el.removeEventListener("scroll", onScroll);
    };
  }, [scrollRef]);

  // New text is followed while the view is near the bottom.
  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (el && follow.current) el.scrollTop = el.scrollHeight;
  }, [messages, answer, scrollRef]);

  return (
    <div className="relative">
      <MessageList messages={messages} onSuggestion={onSuggestion} refreshChat={refreshChat} />
      {pending && <PendingAnswer store={answerStore} onSuggestion={onSuggestion} refreshChat={refreshChat} />}
      {away && (
        <div className="sticky bottom-2 flex justify-center">
          <button
            type="button"
            className="inline-flex h-8 items-center gap-1.5 rounded-full border border-line bg-panel px-3 text-[13px] shadow-pop hover:bg-hover"
            onClick={() => {
              const el = scrollRef.current;
              if (el) el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
            }}
          >
            <ArrowDown className="size-3.5" aria-hidden="true" /> Jump to the latest
          </button>
        </div>
      )}
    </div>
  );
}

const MessageList = memo(function MessageList({
  messages,
  onSuggestion,
  refreshChat,
}: {
  messages: ChatMessage[];
  onSuggestion: (text: string) => void;
  refreshChat: () => void;
}) {
  return (
    <ol className="m-0 grid list-none gap-6 p-0" aria-label="Conversation">
      {messages.map((m) => (
        <li key={m.id}>{m.role === "user" ? <UserMessage message={m} /> : <Answer message={m} onSuggestion={onSuggestion} refreshChat={refreshChat} />}</li>
      ))}
    </ol>
  );
});

function PendingAnswer({ store, onSuggestion, refreshChat }: { store: AnswerStore; onSuggestion: (t: string) => void; refreshChat: () => void }) {
  const answer = useAnswer(store);
  if (!answer) return null;
  return (
    <div className="mt-6">
      <Answer message={answer} onSuggestion={onSuggestion} refreshChat={refreshChat} />
    </div>
  );
}

const UserMessage = memo(function UserMessage({ message }: { message: ChatMessage }) {
  return (
    <div className="flex flex-col items-end gap-1">
      {message.playbook && (
        <Chip tone="accent">
          /{message.playbook.slug || message.playbook.name}
          {message.playbook.meeting?.title ? ` · ${message.playbook.meeting.title}` : ""}
        </Chip>
      )}
      {message.content && (
        <div className="max-w-[85%] whitespace-pre-wrap rounded-2xl rounded-br-md bg-sunken px-3.5 py-2 text-sm" data-role="user">
          {message.content}
        </div>
      )}
    </div>
  );
});

export const Answer = memo(function Answer({ message, onSuggestion, refreshChat }: { message: ChatMessage; onSuggestion: (t: string) => void; refreshChat: () => void }) {
  const content = useDeferredValue(message.content);
  const waiting = message.pending && content === "" && message.blocks.length === 0;
  return (
    <article className="grid gap-3" aria-label="Answer" aria-busy={message.pending || undefined}>
      {message.toolActivity.length > 0 && (
        <ul className="m-0 flex list-none flex-wrap gap-1.5 p-0" aria-label="Tools">
          {message.toolActivity.map((t) => (
            <li key={t.id}>
              <Chip tone={t.status === "failed" ? "danger" : "neutral"}>
                {t.status === "started" ? <CircleDashed className="animate-spin" aria-hidden="true" /> : t.status === "failed" ? <AlertCircle aria-hidden="true" /> : <Wrench aria-hidden="true" />}
                {toolLabel(t)}
              </Chip>
            </li>
          ))}
        </ul>
      )}
      {message.pending && message.statusLabel && (
        <p className="m-0 flex items-center gap-2 text-[13px] text-muted" role="status">
          <Spinner /> {message.statusLabel}
        </p>
      )}
      {waiting && !message.statusLabel && (
        <p className="m-0 flex items-center gap-2 text-[13px] text-muted" role="status">
          <Spinner /> Thinking…
        </p>
      )}
      {content !== "" && (
        <div onClick={openLinksOutside}>
          <Markdown text={content} look="answer" />
        </div>
      )}
      {message.blocks.map((b) => (
        <BlockView key={b.id} block={b} onSuggestion={onSuggestion} refreshChat={refreshChat} />
      ))}
      {message.sources.length > 0 && (
        <div>
          <p className="m-0 mb-1 text-xs font-medium text-muted">Sources</p>
          <ul className="m-0 flex list-none flex-wrap gap-1.5 p-0" aria-label="Sources">
            {message.sources.map((s, i) => (
              <li key={`${s.meeting_id}-${i}`}>
                <Link
                  to="/meetings/$meetingId"
                  params={{ meetingId: s.meeting_id }}
                  className="inline-flex h-7 items-center gap-1.5 rounded-full border border-line bg-panel px-2.5 text-[13px] text-fg no-underline hover:bg-hover"
                >
                  <span className="max-w-56 truncate">{s.title || "Untitled meeting"}</span>
                  <span className="text-muted">{monthDay(s.date)}</span>
                </Link>
              </li>
            ))}
          </ul>
        </div>
      )}
      {!message.pending && message.role === "assistant" && (content !== "" || message.blocks.length > 0) && <AnswerActions message={message} />}
    </article>
  );
});

function AnswerActions({ message }: { message: ChatMessage }) {
  const local = useSyncExternalStore(chatLocalStore.subscribe, chatLocalStore.get);
  const feedback = local.feedback[message.id];
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(t);
  }, [copied]);
  const rate = (value: "up" | "down") => {
    const next = { ...local.feedback };
    if (next[message.id] === value) delete next[message.id];
    else next[message.id] = value;
    chatLocalStore.set({ ...local, feedback: next });
  };
  return (
    <div className="-ml-1.5 flex items-center gap-0.5">
      <IconButton
        size="sm"
        label={copied ? "Copied" : "Copy response"}
        icon={copied ? <Check /> : <Copy />}
        onClick={() => {
          void navigator.clipboard?.writeText(message.content).then(() => setCopied(true), () => {});
        }}
      />
      <IconButton size="sm" label="Good response" aria-pressed={feedback === "up"} icon={<ThumbsUp className={cn(feedback === "up" && "fill-current")} />} onClick={() => rate("up")} />
      <IconButton size="sm" label="Poor response" aria-pressed={feedback === "down"} icon={<ThumbsDown className={cn(feedback === "down" && "fill-current")} />} onClick={() => rate("down")} />
    </div>
  );
}
