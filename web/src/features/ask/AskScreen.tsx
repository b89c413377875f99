// "/ask": chat over all meetings (or one), with "/" playbooks, history and streamed answers.
import { useQuery } from "@tanstack/react-query";
import { Link, useNavigate } from "@tanstack/react-router";
import { Sparkles, X } from "lucide-react";
import { toast } from "sonner";
import { useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useAuth } from "../../lib/auth/AuthProvider";
import { ApiError, messageOr } from "../../lib/api/errors";
import { RightPanel, RightPanelToggle } from "../../shell/RightPanel";
import { Button, Chip, Skeleton } from "../../components/ui";
import { usedRunTokens, readAskSearch, type AskSearch } from "./askSearch";
import { dayPart, firstName, PROMPT_BY_PART } from "./chat";
import { commandSchema, readSentText, runBlocker, starterCommands, type Command } from "./commands";
import { ChatErrorNotice } from "./ChatErrorNotice";
import { Composer, type ChipValue } from "./Composer";
import { Conversation } from "./Conversation";
import { HistoryPanel, useChatNames } from "./HistoryPanel";
import { MeetingPicker, type PickedMeeting } from "./MeetingPicker";
import { FileThemeSlot } from "./fileThemeSlot";
import { useChat, type ChatController, type SendOptions } from "./useChat";
import { useCommands } from "./useCommands";

export const GLOBAL_SUGGESTIONS = [
  "Summarize key decisions from recent meetings",
  "List action items assigned to me",
  "What were the main topics discussed this week?",
];

function linkNotice(text: string) {
  toast.error(text, { id: "playbook-link" });
}

export function AskScreen({ search }: { search: Record<string, unknown> }) {
  const params = useMemo(() => readAskSearch(search), [search]);
  return <AskView key={params.note ?? "global"} params={params} />;
}

function folderPath(folders: Array<{ id: string; name: string; parent_id: string | null }>, id: string): string | null {
  const names: string[] = [];
  let current = folders.find((f) => f.id === id);
  for (let depth = 0; current && depth < 8; depth++) {
    names.unshift(current.name);
    const parent = current.parent_id;
    current = parent ? folders.find((f) => f.id === parent) : undefined;
  }
  return names.length ? names.join(" / ") : null;
}

/** Sends composer text or a playbook run; shared by the Ask screen and the dock. */
export function useAskComposer(chat: ChatController) {
  const commands = useCommands();
  const [text, setText] = useState("");
  const [chip, setChip] = useState<ChipValue | null>(null);
  const [note, setNote] = useState<ReactNode>(null);
  const [picking, setPicking] = useState<Command | null>(null);
  const fileTheme = useContext(FileThemeSlot);

  const context = (meeting: PickedMeeting | null) => ({ scope: chat.scope, meetingId: chat.scope === "meeting" ? chat.meetingId : meeting?.id ?? null });

  const blockerNote = (command: Command, input: string, meeting: PickedMeeting | null): boolean => {
    const blocker = runBlocker(command, input, context(meeting));
    if (!blocker) return false;
    if (blocker.kind === "meeting") {
      setPicking(command);
      return true;
    }
    setNote(
      <span className="flex flex-wrap items-center gap-2 text-danger">
        {blocker.text}
        {blocker.kind === "apps" && (
          <Link to="/settings/connections" className="text-accent">
            Connect apps
          </Link>
        )}
      </span>,
    );
    return true;
  };

  const run = useCallback(
    async (input: string, options: SendOptions) => {
      const restoreText = text;
      const restoreChip = chip;
      setText("");
      setChip(null);
      setNote(null);
      // A file playbook makes its file in the theme Create would choose, however the run started.
      const theme = options.playbook?.skill && options.theme == null ? await fileTheme(options.playbook) : options.theme;
      const outcome = await chat.send(input, { ...options, theme });
      if (outcome === "refused" || outcome === "failed" || outcome === "stopped") {
        setText(restoreText);
        setChip(restoreChip);
      }
      return outcome;
    },
    [chat, text, chip, fileTheme],
  );

  // Enter reaches here even while an answer streams: the reason a playbook can't run is shown
  // at once, but nothing is sent until the answer ends (the text and chip stay as they are).
  const submit = () => {
    setNote(null);
    if (chip) {
      const input = text.trim();
      if (blockerNote(chip.command, input, chip.meeting)) return;
      if (chat.streaming) return;
      void run(input, { playbook: chip.command, meeting: chip.meeting, newChat: true });
      return;
    }
    const outcome = readSentText(text, commands.data?.commands ?? (commands.isPending ? null : []), context(null));
    if (outcome.kind === "wait") return;
    if (outcome.kind === "message") {
      if (!chat.streaming) void run(text, {});
      return;
    }
    if (outcome.kind === "attach") {
      setText(outcome.rest);
      if (outcome.command.scope === "meeting" && chat.scope === "global") setPicking(outcome.command);
      else {
        setChip({ command: outcome.command, meeting: null });
        blockerNote(outcome.command, outcome.rest, null);
      }
      return;
    }
    if (!chat.streaming) void run(outcome.input, { playbook: outcome.command });
  };

  const picker = (
    <MeetingPicker
      open={picking !== null}
      onOpenChange={(open) => !open && setPicking(null)}
      description={`${picking?.name ?? "This playbook"} runs on one meeting. Pick the one it should read.`}
      onPick={(meeting) => {
        if (picking) setChip({ command: picking, meeting });
      }}
    />
  );

  // What every composer of a chat shows and how it changes the draft: the full page's and the dock's.
  const fieldProps = {
    text,
    onText: setText,
    chip,
    onChip: (next: ChipValue | null) => {
      setChip(next);
      setNote(null);
    },
    onNeedMeeting: (command: Command) => setPicking(command),
    commands: commands.data ?? (commands.isPending ? { commands: [], recentIds: [] } : null),
    commandsLoading: commands.isPending,
    streaming: chat.streaming,
  };

  return { commands, text, setText, chip, setChip, note, setNote, submit, run, picker, setPicking, check: blockerNote, fieldProps };
}

function AskView({ params }: { params: AskSearch }) {
  const navigate = useNavigate();
  const { user } = useAuth();
  const scope = params.note ? "meeting" : "global";
  const meetingId = params.note ?? null;
  const chat = useChat({ scope, meetingId, folder: params.folder ?? null });
  const composer = useAskComposer(chat);
  const names = useChatNames(chat);
  const scrollRef = useRef<HTMLDivElement | null>(null);

  const folders = useQuery({
    queryKey: ["folders", "list"],
    queryFn: ({ signal }) => chat.service.folders.list(signal),
    enabled: scope === "global" && params.folder !== undefined,
  });

  const dropParams = useCallback(
    (keys: Array<keyof AskSearch>) => {
      void navigate({
        to: "/ask",
        search: ((prev: Record<string, unknown>) => {
          const next = { ...prev };
          for (const k of keys) delete next[k];
          return next;
        }) as never,
        replace: true,
      });
    },
    [navigate],
  );

  // Parameters on arrival are handled once per page view, then removed from the address.
  const handled = useRef(false);
  useEffect(() => {
    if (handled.current) return;
    handled.current = true;
    if (params.chat) chat.selectChat(params.chat);
    if (params.q && !(params.playbook && params.run)) {
      if (params.send) {
        void chat.send(params.q).then((outcome) => {
          if (outcome === "refused" || outcome === "failed") composer.setText(params.q!);
        });
      } else composer.setText(params.q);
    }
    const keys: Array<keyof AskSearch> = [];
    if (params.chat) keys.push("chat");
    if (params.q) keys.push("q", "send");
    if (keys.length) dropParams(keys);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // A playbook link runs once per token in this page's life, in a new chat, once the chats have
  // loaded. Its failures are notices: they belong to the link, not to the chat.
  const chatsSettled = !chat.sessions.isPending;
  useEffect(() => {
    const { playbook, run } = params;
    if (!run || usedRunTokens.has(run)) return;
    if (!playbook) {
      usedRunTokens.add(run);
      linkNotice("That playbook link doesn’t work.");
      dropParams(["playbook", "run", "meeting", "q", "send"]);
      return;
    }
    if (composer.commands.isPending || !chatsSettled) return;
    usedRunTokens.add(run);
    void (async () => {
      let command = composer.commands.data?.commands.find((c) => c.id === playbook) ?? null;
      if (!command) {
        try {
          command = commandSchema.parse(await chat.service.playbooks.detail(playbook));
        } catch (e) {
          const notFound = e instanceof ApiError && (e.status === 404 || e.code === "playbook_not_found");
          linkNotice(notFound ? "This playbook isn’t available any more. It may have been deleted." : messageOr(e, "Could not load the playbook."));
          return;
        }
      }
      if (!command.isActive) {
        linkNotice("This playbook is inactive, so it can’t run.");
        return;
      }
      let meeting: PickedMeeting | null = null;
      if (params.meeting && scope === "global") {
        try {
          const m = await chat.service.meetings.detail(params.meeting);
          meeting = { id: m.id, title: m.title.trim() || "Untitled meeting" };
        } catch (e) {
          linkNotice(e instanceof ApiError && e.status === 404 ? "That meeting isn’t available any more." : messageOr(e, "Could not open that meeting."));
          return;
        }
      }
      const input = params.q?.trim() ?? "";
      if (runBlocker(command, input, { scope, meetingId: scope === "meeting" ? meetingId : meeting?.id ?? null })) {
        composer.setChip({ command, meeting });
        composer.setText(input);
        if (command.scope === "meeting" && !meeting && scope === "global") composer.setPicking(command);
      } else {
        void composer.run(input, { playbook: command, meeting, newChat: true });
      }
    })();
    dropParams(["playbook", "run", "meeting", "q", "send"]);
  }, [params, composer, chat, chatsSettled, scope, meetingId, dropParams]);

  const name = names.find((n) => n.id === chat.selectedId)?.name;
  const title = chat.selectedId ? name ?? "Chat" : "Ask Tev";
  const empty = chat.messages.length === 0 && !chat.messagesLoading && !chat.streaming;

  const starters = useMemo(() => starterCommands(composer.commands.data, scope, 4), [composer.commands.data, scope]);

  const chooseStarter = (c: Command) => {
    if (c.scope === "meeting" && scope === "global") composer.setPicking(c);
    else composer.setChip({ command: c, meeting: null });
  };

  const hour = new Date().getHours();
  const first = firstName(user as Record<string, unknown> | null);
  const part = dayPart(hour);

  const folderChip =
    scope === "global" ? (
      <Chip>
        {params.folder ? folderPath(folders.data ?? [], params.folder) ?? "Folder" : "All meetings"}
        {params.folder && (
          <button type="button" aria-label="Clear folder" className="-mr-1 inline-flex rounded-full hover:opacity-70" onClick={() => dropParams(["folder"])}>
            <X aria-hidden="true" />
          </button>
        )}
      </Chip>
    ) : (
      <Chip tone="accent">
        About this note
        <Link to="/ask" aria-label="Ask across all meetings" className="-mr-1 inline-flex rounded-full text-current hover:opacity-70">
          <X aria-hidden="true" />
        </Link>
      </Chip>
    );

  return (
    <div className="flex h-full min-h-0 w-full">
      <RightPanel id="ask-history" title="Chat history">
        <HistoryPanel chat={chat} />
      </RightPanel>
      <div className="flex min-h-0 min-w-0 flex-1 flex-col">
        <header className="flex h-12 shrink-0 items-center gap-2 border-b border-line px-4">
          <h1 className="m-0 min-w-0 flex-1 truncate text-[15px] font-semibold">{title}</h1>
          {folderChip}
          <Button size="sm" variant="ghost" onClick={chat.newChat} disabled={chat.messages.length === 0 || chat.streaming}>
            New chat
          </Button>
          <RightPanelToggle id="ask-history" title="chat history" />
        </header>
        <div ref={scrollRef} className="min-h-0 flex-1 overflow-auto">
          <div className="mx-auto w-full max-w-[760px] px-5 py-6">
            {chat.messagesLoading ? (
              <div role="status" aria-label="Loading chat" className="grid gap-4">
                <Skeleton className="ml-auto h-9 w-2/5 rounded-2xl" />
                <Skeleton className="h-4 w-4/5" />
                <Skeleton className="h-4 w-3/5" />
                <Skeleton className="h-4 w-2/3" />
              </div>
            ) : empty ? (
              <div className="grid gap-6 pt-[8vh]">
                <div>
                  <p className="m-0 text-2xl font-semibold tracking-[-0.01em]">
                    Good {part}
                    {first ? `, ${first}` : ""}.
                  </p>
                  <p className="m-0 mt-1 text-lg text-muted">{PROMPT_BY_PART[part]}</p>
                </div>
                <div className="grid gap-2 sm:grid-cols-3">
                  {(scope === "global" ? GLOBAL_SUGGESTIONS : ["Summarize the key decisions", "What are my action items?", "What should I follow up on?"]).map((s) => (
                    <button
                      key={s}
                      type="button"
                      className="rounded-xl border border-line bg-panel p-3 text-left text-sm text-fg transition-colors hover:bg-hover focus-visible:outline-2 focus-visible:outline-ring"
                      onClick={() => void composer.run(s, {})}
                    >
                      {s}
                    </button>
                  ))}
                </div>
                {starters.length > 0 && (
                  <div>
                    <p className="m-0 mb-2 text-xs font-medium text-muted">Playbooks</p>
                    <div className="flex flex-wrap gap-2">
                      {starters.map((c) => (
                        <Button key={c.id} size="sm" variant="secondary" onClick={() => chooseStarter(c)}>
                          <Sparkles aria-hidden="true" />/{c.slug}
                        </Button>
                      ))}
                    </div>
                  </div>
                )}
              </div>
            ) : (
              <Conversation
                messages={chat.messages}
                answerStore={chat.answerStore}
                pending={chat.pendingAnswerId !== null}
                onSuggestion={(s) => void composer.run(s, {})}
                refreshChat={chat.refreshMessages}
                scrollRef={scrollRef}
              />
            )}
          </div>
        </div>
        <div className="shrink-0 px-5 pb-3 pt-2">
          <div className="mx-auto w-full max-w-[760px]">
            <ChatErrorNotice chat={chat} className="mb-2" />
            <Composer
              {...composer.fieldProps}
              scope={scope}
              onSubmit={composer.submit}
              onStop={chat.stop}
              note={composer.note}
              autoFocus
            />
            <p className="m-0 mt-2 text-center text-xs text-faint">Tev can make mistakes. Check important info.</p>
          </div>
        </div>
      </div>
      {composer.picker}
    </div>
  );
}
