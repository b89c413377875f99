// The floating Ask dock under the meeting lists, the daily recap and a meeting's page: a composer
// bar at rest that opens into a small chat, and takes hand-over requests for its meeting.
import { Link } from "@tanstack/react-router";
import { History, SquarePen, Slash, Sparkles, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useAuth } from "../../lib/auth/AuthProvider";
import { useStore } from "../../shell/hooks";
import { Button, IconButton, Popover, Skeleton, cn } from "../../components/ui";
import { GLOBAL_SUGGESTIONS, useAskComposer } from "./AskScreen";
import { firstName } from "./chat";
import { runBlocker, starterCommands, type Command } from "./commands";
import { ChatErrorNotice } from "./ChatErrorNotice";
import { Composer } from "./Composer";
import { Conversation } from "./Conversation";
import { dockOpenHeight, dockWidth, DOCK_REST_HEIGHT, takesRequest } from "./dockLayout";
import { useDockPlace } from "./dockPlace";
import { DockScrim } from "./DockScrim";
import { dockRequest } from "./dockRequest";
import { HistoryPanel, useChatNames } from "./HistoryPanel";
import { useChat } from "./useChat";

const MEETING_SUGGESTIONS = ["Summarize the key decisions", "What are my action items?", "What should I follow up on?"];

// Presses inside these belong to the dock's own menus, tooltips and dialogs, even when portalled.
const KEEPS_OPEN = '[role="menu"], [role="dialog"], [role="alertdialog"], [role="tooltip"], [data-radix-popper-content-wrapper]';

export interface AskDockProps {
  scope: "global" | "meeting";
  meetingId?: string | null;
  /** Opened by the person (the bar was focused before the dock's code had loaded). */
  startOpen?: boolean;
  initialText?: string;
}

export default function AskDock({ scope, meetingId = null, startOpen = false, initialText = "" }: AskDockProps) {
  const { user } = useAuth();
  const chat = useChat({ scope, meetingId: scope === "meeting" ? meetingId : null, folder: null });
  const composer = useAskComposer(chat);
  const names = useChatNames(chat);
  const [open, setOpen] = useState(startOpen);
  const [menuOpen, setMenuOpen] = useState(false);
  const [historyOpen, setHistoryOpen] = useState(false);
  const rootRef = useRef<HTMLDivElement | null>(null);
  const frameRef = useRef<HTMLDivElement | null>(null);
  const bodyRef = useRef<HTMLDivElement | null>(null);
  const fieldRef = useRef<HTMLTextAreaElement | null>(null);
  const movingFocus = useRef(false);

  useEffect(() => {
    if (initialText) composer.setText(initialText);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  /** Focuses the composer without opening the dock (the page moved the focus, not the person). */
  const focusField = useCallback(() => {
    movingFocus.current = true;
    fieldRef.current?.focus();
    movingFocus.current = false;
  }, []);

  // Sizes follow the window, the visible viewport and the screen's scroll area.
  const place = useDockPlace(frameRef);
  const size = useMemo(() => {
    const scrollArea = document.getElementById("main-scroll");
    const windowWidth = window.innerWidth;
    const available = place?.available ?? windowWidth;
    return {
      openHeight: dockOpenHeight({ scrollHeight: scrollArea ? scrollArea.clientHeight : null, viewportHeight: window.visualViewport?.height ?? window.innerHeight, windowWidth }),
      restWidth: dockWidth({ available, open: false, windowWidth }),
      openWidth: dockWidth({ available, open: true, windowWidth }),
    };
  }, [place]);

  const close = useCallback(() => {
    const focusInside = rootRef.current?.contains(document.activeElement) ?? false;
    setOpen(false);
    setHistoryOpen(false);
    if (focusInside) requestAnimationFrame(focusField);
  }, [focusField]);

  // Escape and a press outside close the open dock.
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      const target = e.target as Element | null;
      if (target?.closest?.(KEEPS_OPEN) && !rootRef.current?.contains(target)) return;
      close();
    };
    const onPress = (e: PointerEvent) => {
      const target = e.target as Element | null;
      if (!target || rootRef.current?.contains(target) || target.closest?.(KEEPS_OPEN)) return;
      close();
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("pointerdown", onPress, true);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("pointerdown", onPress, true);
    };
  }, [open, close]);

  const runCommand = useCallback(
    (command: Command, theme: string | null) => {
      if (runBlocker(command, "", { scope: "meeting", meetingId })) {
        composer.setChip({ command, meeting: null });
        composer.check(command, "", null);
        focusField();
      } else void composer.run("", { playbook: command, theme, newChat: true });
    },
    [composer, meetingId, focusField],
  );

  // A request for this meeting's dock is taken once, while it is fresh; a stale one is dropped.
  const request = useStore(dockRequest);
  useEffect(() => {
    if (scope !== "meeting" || !request || request.meetingId !== meetingId) return;
    dockRequest.set(null);
    if (!takesRequest(request, meetingId, Date.now())) return;
    setOpen(true);
    if (request.command) runCommand(request.command, request.theme ?? null);
    else if (request.text !== undefined) {
      composer.setChip(null);
      composer.setText(request.text);
      requestAnimationFrame(() => {
        focusField();
        const end = request.text?.length ?? 0;
        fieldRef.current?.setSelectionRange(end, end);
      });
    }
  }, [request, scope, meetingId, runCommand, composer, focusField]);

  const sendText = (text: string) => {
    setOpen(true);
    void composer.run(text, {});
  };

  const starters = useMemo(() => starterCommands(composer.commands.data, scope, 3), [composer.commands.data, scope]);

  const openCommandMenu = () => {
    const text = composer.text;
    composer.setText(text === "" ? "/" : text.startsWith("/") ? text : `/ ${text}`);
    setOpen(true);
    requestAnimationFrame(() => {
      fieldRef.current?.focus();
      fieldRef.current?.setSelectionRange(1, 1);
    });
  };

  const chooseStarter = (c: Command) => {
    setOpen(true);
    if (c.scope === "meeting" && scope === "global") composer.setPicking(c);
    else composer.setChip({ command: c, meeting: null });
    requestAnimationFrame(focusField);
  };

  const newChat = () => {
    chat.newChat();
    focusField();
  };

  const chatTitle = chat.selectedId ? names.find((n) => n.id === chat.selectedId)?.name ?? "Chat" : "New chat";
  const first = firstName(user as Record<string, unknown> | null);
  const hasMessages = chat.messages.length > 0 || chat.streaming;
  const height = open ? size.openHeight : DOCK_REST_HEIGHT;
  const width = open ? size.openWidth : size.restWidth;

  const header = menuOpen ? (
    <>
      <h2 className="m-0 flex-1 truncate text-[13px] font-semibold">Playbooks</h2>
      <Button size="sm" variant="ghost" asChild>
        <Link to="/playbooks/new">Create playbook</Link>
      </Button>
      <Button size="sm" variant="ghost" asChild>
        <Link to="/playbooks">Browse all</Link>
      </Button>
      <IconButton label="Close" icon={<X />} size="sm" onClick={close} />
    </>
  ) : (
    <>
      <h2 className="m-0 min-w-0 flex-1 truncate text-[13px] font-semibold">{chatTitle}</h2>
      {(chat.sessions.data?.length ?? 0) > 0 && (
        <Popover
          open={historyOpen}
          onOpenChange={setHistoryOpen}
          align="end"
          side="top"
          label="Chat history"
          className="flex max-h-[min(420px,60vh)] w-72 flex-col p-3"
          trigger={<IconButton label="Chat history" icon={<History />} size="sm" />}
        >
          <HistoryPanel
            chat={{
              ...chat,
              selectChat: (id) => {
                chat.selectChat(id);
                setHistoryOpen(false);
              },
            }}
          />
        </Popover>
      )}
      <IconButton label="New chat" icon={<SquarePen />} size="sm" disabled={chat.messages.length === 0 || chat.streaming} onClick={newChat} />
      <Button size="sm" variant="ghost" asChild>
        <Link to="/ask" search={{ ...(chat.selectedId ? { chat: chat.selectedId } : {}), ...(scope === "meeting" && meetingId ? { note: meetingId } : {}) } as never}>
          Open in Ask Tev
        </Link>
      </Button>
      <IconButton label="Close" icon={<X />} size="sm" onClick={close} />
    </>
  );

  return (
    // The frame keeps the end of the screen's content clear of the floating bar.
    <div ref={frameRef} className="mt-6 h-14">
      {!open && <DockScrim place={place} />}
      <div
        ref={rootRef}
        role="region"
        aria-label="Ask Tev dock"
        className={cn(
          "fixed z-20 flex -translate-x-1/2 flex-col overflow-hidden rounded-2xl border bg-panel transition-[width,height] duration-150 ease-out motion-reduce:transition-none",
          open ? "border-line-strong shadow-pop" : "border-transparent shadow-none",
          !place && "invisible",
        )}
        style={{ width, height, left: place?.left ?? 0, bottom: place?.bottom ?? 16 }}
      >
        {open && (
          <>
            <div className="flex h-11 shrink-0 items-center gap-1 border-b border-line pl-4 pr-2">{header}</div>
            <div ref={bodyRef} className="min-h-0 flex-1 overflow-auto px-4 py-3">
              {chat.messagesLoading ? (
                <div role="status" aria-label="Loading chat" className="grid gap-3">
                  <Skeleton className="ml-auto h-8 w-2/5 rounded-2xl" />
                  <Skeleton className="h-4 w-4/5" />
                  <Skeleton className="h-4 w-3/5" />
                </div>
              ) : hasMessages ? (
                <Conversation
                  messages={chat.messages}
                  answerStore={chat.answerStore}
                  pending={chat.pendingAnswerId !== null}
                  onSuggestion={sendText}
                  refreshChat={chat.refreshMessages}
                  scrollRef={bodyRef}
                />
              ) : (
                <div className="grid gap-4 py-2">
                  <div>
                    <p className="m-0 text-[13px] text-muted">{first ? `Good to see you, ${first}` : "Good to see you"}</p>
                    <p className="m-0 text-lg font-semibold tracking-[-0.01em]">{scope === "meeting" ? "Ask about this note" : "Uncover new insights"}</p>
                  </div>
                  <div className="grid gap-2 sm:grid-cols-3">
                    {(scope === "meeting" ? MEETING_SUGGESTIONS : GLOBAL_SUGGESTIONS).map((s) => (
                      <button
                        key={s}
                        type="button"
                        className="rounded-xl border border-line bg-bg p-2.5 text-left text-[13px] text-fg transition-colors hover:bg-hover focus-visible:outline-2 focus-visible:outline-ring"
                        onClick={() => sendText(s)}
                      >
                        {s}
                      </button>
                    ))}
                  </div>
                  <div className="flex flex-wrap items-center gap-2">
                    {starters.map((c) => (
                      <Button key={c.id} size="sm" variant="secondary" onClick={() => chooseStarter(c)}>
                        <Sparkles aria-hidden="true" />/{c.slug}
                      </Button>
                    ))}
                    <Button size="sm" variant="ghost" onClick={openCommandMenu}>
                      <Slash aria-hidden="true" /> All playbooks
                    </Button>
                  </div>
                </div>
              )}
            </div>
          </>
        )}
        {/* A press on the resting bar opens it even when its field already has the focus. */}
        <div className={cn("shrink-0", open ? "px-3 pb-3 pt-1" : "")} onPointerDown={() => !open && setOpen(true)}>
          {open && <ChatErrorNotice chat={chat} className="mb-1.5" />}
          <Composer
            {...composer.fieldProps}
            scope={scope}
            onSubmit={() => {
              setOpen(true);
              composer.submit();
            }}
            onStop={chat.stop}
            note={open ? composer.note : null}
            compact={!open}
            autoFocus={startOpen}
            textareaRef={fieldRef}
            onFocus={() => {
              if (!movingFocus.current) setOpen(true);
            }}
            onMenuOpenChange={setMenuOpen}
          />
        </div>
      </div>
      {composer.picker}
    </div>
  );
}
