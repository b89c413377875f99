// The chat controller behind every Ask view: the selected chat, its stored messages, the shown
// copies of the exchange being streamed, one request at a time, Stop and chat switches.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useAuth } from "../../lib/auth/AuthProvider";
import { useApi } from "../../lib/api/useApi";
import { queryKeys } from "../../lib/query";
import { deviceTimeZone } from "./time";
import { applyMessage, emptyAnswer, failedMeetingId, fromStored, sendErrorText, StreamError, type ChatMessage, type PlaybookRun, type SendErrorKind } from "./chat";
import type { Command } from "./commands";
import { readAnswerStream } from "./stream";

export type Scope = "meeting" | "global";
export type SendOutcome = "sent" | "failed" | "refused" | "stopped" | "superseded";

export const chatKeys = queryKeys.chat;

/** A value the streaming answer is written into; only its own view re-renders on each piece. */
export class AnswerStore {
  private value: ChatMessage | null = null;
  private readonly listeners = new Set<() => void>();
  get = () => this.value;
  set(value: ChatMessage | null) {
    this.value = value;
    this.listeners.forEach((l) => l());
  }
  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };
}

export function useAnswer(store: AnswerStore): ChatMessage | null {
  return useSyncExternalStore(store.subscribe, store.get);
}

export interface SendOptions {
  playbook?: Command | null;
  meeting?: { id: string; title: string } | null;
  theme?: string | null;
  newChat?: boolean;
}

export interface ChatError {
  text: string;
  kind: SendErrorKind;
  meetingId: string | null;
}

interface Selection {
  id: string | null;
  createdHere: boolean;
}

export function useChat({ scope, meetingId, folder }: { scope: Scope; meetingId: string | null; folder?: string | null }) {
  const { apiClient } = useAuth();
  const service = useApi();
  const queryClient = useQueryClient();
  const [selection, setSelection] = useState<Selection>({ id: null, createdHere: false });
  const [shown, setShown] = useState<ChatMessage | null>(null);
  const [streaming, setStreaming] = useState(false);
  const [error, setError] = useState<ChatError | null>(null);
  const [answerStore] = useState(() => new AnswerStore());
  const generation = useRef(0);
  const abort = useRef<AbortController | null>(null);
  const stopped = useRef(false);
  const selectedRef = useRef<string | null>(null);
  selectedRef.current = selection.id;

  const sessions = useQuery({
    queryKey: chatKeys.sessions(scope, meetingId),
    queryFn: ({ signal }) => service.chat.sessions(scope, meetingId ?? undefined, signal),
    enabled: scope === "global" || meetingId !== null,
  });

  // A selected chat that the list no longer holds falls back to the first listed one, unless
  // this page just made it.
  const listed = sessions.data;
  useEffect(() => {
    if (!listed || selection.id === null || selection.createdHere) return;
    if (listed.some((s) => String(s.id) === selection.id)) return;
    setSelection({ id: listed.length ? String(listed[0].id) : null, createdHere: false });
  }, [listed, selection]);

  const messagesQuery = useQuery({
    queryKey: chatKeys.messages(selection.id ?? ""),
    queryFn: async ({ signal }) => (await service.chat.messages(selection.id!, signal)).map(fromStored),
    // A chat this page just made has nothing stored worth reading until its first answer ends.
    enabled: selection.id !== null && !(selection.createdHere && streaming),
    staleTime: 30_000,
  });

  const stored = useMemo(() => (selection.id !== null ? messagesQuery.data ?? [] : []), [selection.id, messagesQuery.data]);
  const messages = useMemo(() => (shown ? [...stored, shown] : stored), [stored, shown]);

  const cancelRunning = useCallback(() => {
    generation.current += 1;
    abort.current?.abort();
    abort.current = null;
    answerStore.set(null);
    setShown(null);
    setStreaming(false);
  }, [answerStore]);

  const selectChat = useCallback(
    (id: string | null) => {
      cancelRunning();
      setError(null);
      setSelection({ id, createdHere: false });
    },
    [cancelRunning],
  );

  const newChat = useCallback(() => selectChat(null), [selectChat]);

  // Leaving the screen cancels a running request.
  useEffect(() => () => abort.current?.abort(), []);

  const stop = useCallback(() => {
    if (!abort.current) return;
    stopped.current = true;
    abort.current.abort();
    setStreaming(false);
  }, []);

  const streamingRef = useRef(false);
  streamingRef.current = streaming;

  const send = useCallback(
    async (text: string, options: SendOptions = {}): Promise<SendOutcome> => {
      const trimmed = text.trim();
      const playbook = options.playbook ?? null;
      if (trimmed === "" && !playbook) return "refused";
      if (options.newChat) {
        cancelRunning();
        setSelection({ id: null, createdHere: false });
        selectedRef.current = null;
      } else if (streamingRef.current) return "refused";
      if (scope === "meeting" && meetingId === null) {
        setError({ text: "meetingId is required for meeting-scoped chat", kind: "other", meetingId: null });
        return "failed";
      }

      const gen = ++generation.current;
      const current = () => gen === generation.current;
      const now = Date.now();
      const run: PlaybookRun | null = playbook
        ? { id: playbook.id, slug: playbook.slug, name: playbook.name, scope: playbook.scope, input: trimmed, meeting: options.meeting ?? null }
        : null;
      const userMessage: ChatMessage = { ...emptyAnswer(`user-${now}`), role: "user", pending: false, content: trimmed, playbook: run };
      answerStore.set(emptyAnswer(`assistant-${now}`));
      setShown(userMessage);
      setError(null);
      setStreaming(true);
      streamingRef.current = true;
      stopped.current = false;
      const controller = new AbortController();
      abort.current = controller;

      const body: Record<string, unknown> = {};
      const sessionId = options.newChat ? null : selectedRef.current;
      if (sessionId) body.session_id = sessionId;
      body.message = trimmed;
      if (playbook) body.playbook_id = playbook.id;
      if (playbook && options.theme) body.skill_theme = options.theme;
      if (scope === "global" && playbook && options.meeting) body.meeting_id = options.meeting.id;
      if (scope === "global" && !options.meeting && folder) body.scope = { folder_id: folder, include_subfolders: true };
      body.stream = true;
      body.tools = true;
      body.ui = true;
      body.timezone = deviceTimeZone();
      body.stream_features = ["ping", "sources", "artifacts"];

      const path = scope === "global" ? "/chat/global" : `/meetings/${encodeURIComponent(meetingId!)}/chat`;
      let outcome: SendOutcome = "sent";
      let failure: unknown = null;
      let newSession: string | null = sessionId;
      try {
        const response = await apiClient.stream(path, { method: "POST", body: JSON.stringify(body), signal: controller.signal });
        await readAnswerStream(response, (message) => {
          if (!current()) throw new Superseded();
          if (message.type === "session") {
            newSession = message.session_id;
            selectedRef.current = message.session_id;
            setSelection({ id: message.session_id, createdHere: true });
            void queryClient.invalidateQueries({ queryKey: chatKeys.sessions(scope, meetingId) });
            return;
          }
          if (message.type === "error") {
            const code = message.code ?? undefined;
            throw new StreamError(message.message?.trim() || (message.message === undefined ? "Failed to generate chat response" : "Unknown error"), code);
          }
          const answer = answerStore.get();
          if (answer) {
            const next = applyMessage(answer, message);
            if (next !== answer) answerStore.set(next);
          }
        });
      } catch (e) {
        if (e instanceof Superseded || !current()) outcome = "superseded";
        else if (stopped.current) outcome = "stopped";
        else {
          outcome = "failed";
          failure = e;
        }
      }
      if (!current()) return "superseded";
      abort.current = null;
      setStreaming(false);
      streamingRef.current = false;
      if (failure !== null) {
        const shownError = sendErrorText(failure, playbook !== null);
        // A stream's "error" message names no meeting: a run on a picked meeting means that one.
        setError({ ...shownError, meetingId: failedMeetingId(failure) ?? run?.meeting?.id ?? meetingId });
      }
      // Whatever the outcome, the stored version replaces the shown one.
      void queryClient.invalidateQueries({ queryKey: chatKeys.sessions(scope, meetingId) });
      if (playbook) void queryClient.invalidateQueries({ queryKey: chatKeys.commands() });
      if (newSession) {
        // A read that began while the answer streamed would be joined, not repeated: cancel it.
        const key = chatKeys.messages(newSession);
        await queryClient.cancelQueries({ queryKey: key });
        await queryClient.fetchQuery({ queryKey: key, queryFn: async () => (await service.chat.messages(newSession!)).map(fromStored), staleTime: 0 }).catch(() => {});
      }
      if (current()) {
        setShown(null);
        answerStore.set(null);
      }
      return outcome;
    },
    [apiClient, answerStore, cancelRunning, folder, meetingId, queryClient, scope, service],
  );

  const listError = sessions.error ?? messagesQuery.error;
  return {
    scope,
    meetingId,
    selectedId: selection.id,
    sessions,
    messagesLoading: selection.id !== null && messagesQuery.isPending && !shown,
    messages,
    pendingAnswerId: shown ? answerStore.get()?.id ?? null : null,
    answerStore,
    streaming,
    error,
    clearError: () => setError(null),
    refreshMessages: () => {
      if (selectedRef.current) void queryClient.invalidateQueries({ queryKey: chatKeys.messages(selectedRef.current) });
    },
    listError,
    send,
    stop,
    newChat,
    selectChat,
    service,
  };
}

class Superseded extends Error {}

export type ChatController = ReturnType<typeof useChat>;
