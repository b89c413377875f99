// The "Notes" view: the summary (editable, with its versions and rewrites), the captions of a
// meeting still being processed, the to-dos, and the person's own notes.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import { Check, ChevronDown, Copy, Sparkles } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { Button, Dialog, EmptyState, ErrorState, Menu, MenuItem, Skeleton, Spinner, Textarea, Tooltip } from "../../../components/ui";
import type { ActionItem, Meeting, Summary } from "../../../lib/api/readers";
import { readUserNotesDraft, removeUserNotesDraft, subscribeUnsent, writeUserNotesDraft, type NotesDraft } from "../../../lib/unsent";
import { absentFeatures, queryKeys } from "../../../lib/query";
import { emptyNotesText, processingCaption, type PageState } from "../pageState";
import { useNow } from "../../../shell/hooks";
import { TodoRow } from "../../todos/TodoRow";
import { useActionItems, useApi } from "../useMeeting";
import { TemplatePicker } from "../../settings/TemplatePicker";
import { Attachments } from "./Attachments";
import { SummaryEditor, type NotesHandle } from "./SummaryEditor";
import { decodeNoteEntities } from "./summaryMarkdown";

const SAVE_NOTES_FAILED = "Couldn't save your notes";

export interface RewriteState {
  caption: string;
  line: string;
  late: boolean;
}

export function versionLabel(s: Summary, index: number): string {
  if (s.isPrimary) return s.templateName ? `Primary · ${s.templateName}` : "Primary summary";
  return s.templateName ?? `Summary ${index + 1}`;
}

function Caption({ title, line }: { title: string; line: string }) {
  return (
    <div role="status" className="flex items-start gap-3 rounded-[12px] border border-line bg-sunken/50 px-4 py-3">
      <Spinner className="mt-0.5" />
      <div>
        <p className="m-0 text-sm font-medium">{title}</p>
        <p className="m-0 mt-0.5 text-[13px] text-muted">{line}</p>
      </div>
    </div>
  );
}

export function RewriteDialog({
  open,
  onOpenChange,
  currentTemplateId,
  onRewrite,
}: {
  open: boolean;
  onOpenChange(open: boolean): void;
  currentTemplateId: string | null;
  onRewrite(template: { id: string; name: string } | null): void;
}) {
  const api = useApi();
  const templates = useQuery({ queryKey: ["summary-templates", "list"], queryFn: ({ signal }) => api.templates.list(signal), enabled: open, staleTime: 60_000 });
  const defaultTemplate = useQuery({
    queryKey: ["summary-templates", "default"],
    queryFn: ({ signal }) => api.templates.defaultTemplate(signal),
    enabled: open,
    staleTime: 60_000,
  });
  const active = (templates.data ?? []).filter((t) => t.isActive);
  const [choice, setChoice] = useState<string | null>(null);
  useEffect(() => {
    if (!open || !templates.data) return;
    // The current template when it is still offered, else "Auto Detect".
    setChoice(currentTemplateId && active.some((t) => t.id === currentTemplateId) ? currentTemplateId : null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, templates.data, currentTemplateId]);
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title="Rewrite notes"
      footer={
        <>
          <Button onClick={() => onOpenChange(false)}>Cancel</Button>
          <Button
            variant="primary"
            disabled={templates.isPending || templates.isError}
            onClick={() => {
              const t = active.find((x) => x.id === choice);
              onRewrite(t ? { id: t.id, name: t.name } : null);
              onOpenChange(false);
            }}
          >
            Rewrite
          </Button>
        </>
      }
    >
      <section aria-label="Template for the rewrite" className="grid gap-2">
        <p className="m-0 text-[13px] font-medium">Template for the rewrite</p>
        {templates.isPending && <Skeleton className="h-24" />}
        {templates.isError && <ErrorState compact title="Could not load templates." onRetry={() => void templates.refetch()} />}
        {templates.data && (
          <TemplatePicker
            templates={templates.data}
            currentId={choice}
            defaultId={defaultTemplate.data?.templateId ?? null}
            includeShared
            onPick={(t) => setChoice(t?.id ?? null)}
          />
        )}
      </section>
    </Dialog>
  );
}

function Todos({ meetingId }: { meetingId: string }) {
  const api = useApi();
  const qc = useQueryClient();
  const now = new Date(useNow(60_000));
  const items = useActionItems(meetingId, true);
  const key = queryKeys.meetings.actionItems(meetingId);
  const setStatus = useMutation({
    mutationFn: ({ id, status }: { id: string; status: "open" | "done"; undo?: boolean }) => api.todos.setStatus(id, status),
    onMutate: async ({ id, status }) => {
      await qc.cancelQueries({ queryKey: key });
      const before = qc.getQueryData<ActionItem[]>(key);
      qc.setQueryData<ActionItem[]>(key, (list) =>
        list?.map((i) => (i.id === id ? { ...i, status, completedAt: status === "done" ? new Date().toISOString() : null } : i)),
      );
      return { before };
    },
    onError: (_e, { undo }, context) => {
      if (context?.before) qc.setQueryData(key, context.before);
      // A toggle that is refused says so in one text either way; only the notice's Undo reopens.
      toast.error(undo ? "Could not reopen that to-do." : "Could not update that to-do.");
    },
    onSuccess: (_d, { id, status, undo }) => {
      if (status === "done" && !undo) toast("Marked done", { action: { label: "Undo", onClick: () => setStatus.mutate({ id, status: "open", undo: true }) } });
    },
    onSettled: () => void qc.invalidateQueries({ queryKey: queryKeys.actionItems.open() }),
  });
  if (items.isError) return <p className="mt-8 text-[13px] text-muted">Couldn’t load the to-dos. Refresh the page to try again.</p>;
  const list = (items.data ?? []).filter((i) => i.status !== "dismissed");
  if (list.length === 0) return null;
  const open = list.filter((i) => i.status !== "done");
  const done = list.filter((i) => i.status === "done");
  const row = (i: ActionItem) => (
    <TodoRow key={i.id} item={i} now={now} meetingTitle={null} showMeeting={false} onToggle={() => setStatus.mutate({ id: i.id, status: i.status === "done" ? "open" : "done" })} />
  );
  return (
    <section aria-labelledby="todos-heading" className="mt-8">
      <h2 id="todos-heading" className="mb-1 flex items-baseline gap-2 text-[15px] font-semibold">
        To-dos <span className="font-normal text-muted">{open.length}</span>
      </h2>
      <ul className="m-0 -mx-3 grid gap-px p-0">{open.map(row)}</ul>
      {done.length > 0 && (
        <>
          <h3 className="mb-1 mt-3 flex items-baseline gap-2 text-[13px] font-medium text-muted">
            Done <span className="font-normal">{done.length}</span>
          </h3>
          <ul className="m-0 -mx-3 grid gap-px p-0">{done.map(row)}</ul>
        </>
      )}
    </section>
  );
}

/**
 * "Your notes". An open edit is kept (lib/unsent) from its first change until the service has it
 * or the person cancels it, so the section comes back with it open, and with its refusal, after a
 * look at Source, a failed re-read or a return to the meeting; closing the window with it asks
 * first.
 */
function YourNotes({ meeting }: { meeting: Meeting }) {
  const api = useApi();
  const qc = useQueryClient();
  const notes = meeting.user_notes ?? "";
  // An edit kept from before is open again at once, unless the service holds that text by now.
  const [kept] = useState(() => {
    const draft = readUserNotesDraft(meeting.id);
    if (draft && draft.text === decodeNoteEntities(notes)) {
      removeUserNotesDraft(meeting.id);
      return null;
    }
    return draft;
  });
  const [editing, setEditing] = useState(kept !== null);
  const [text, setText] = useState(kept?.text ?? "");
  const [refused, setRefused] = useState(kept?.refused ?? false);
  const close = () => {
    removeUserNotesDraft(meeting.id);
    setRefused(false);
    setEditing(false);
  };
  const save = useMutation({
    mutationFn: (value: string) => api.meetings.update(meeting.id, { user_notes: value }),
    onSuccess: (_answer, value) => {
      // Only the text sent is taken: what was typed while it went stays open.
      if (readUserNotesDraft(meeting.id)?.text === value) close();
      void qc.invalidateQueries({ queryKey: queryKeys.meetings.detail(meeting.id) });
    },
    onError: (_error, value) => {
      if (readUserNotesDraft(meeting.id)?.text === value) writeUserNotesDraft(meeting.id, { text: value, refused: true });
      setRefused(true);
      toast.error(SAVE_NOTES_FAILED);
    },
  });
  // A save sent before a look at Source (or another remount) answers to the section that went:
  // once the service holds the text open here, and nothing newer was typed, that edit is done.
  useEffect(() => {
    if (editing && text === decodeNoteEntities(notes) && readUserNotesDraft(meeting.id) === null) {
      setRefused(false);
      setEditing(false);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [notes]);
  // Text kept for the section while it is on screen (notes typed after a recording stopped whose
  // hand-on the service refused) opens it as that edit, with its refusal: an Edit never starts from
  // the notes without them. A kept edit taken or cancelled elsewhere (by the section this one
  // replaced, whose save answered after it went) closes here too.
  const keptNow = useRef<string | null>(kept?.text ?? null);
  useEffect(
    () =>
      subscribeUnsent(() => {
        const draft = readUserNotesDraft(meeting.id);
        if (draft === null) {
          if (keptNow.current === null) return;
          keptNow.current = null;
          setRefused(false);
          setEditing(false);
          return;
        }
        keptNow.current = draft.text;
        setText(draft.text);
        setRefused(draft.refused);
        setEditing(true);
      }),
    [meeting.id],
  );
  const stillOpen = useRef({ editing, changed: false });
  stillOpen.current = { editing, changed: editing && text !== decodeNoteEntities(notes) };
  useEffect(() => {
    // The shell asks the page through this event before it closes the window, and a browser before
    // it leaves the page: a changed edit is asked about, since memory does not outlive the page.
    const beforeUnload = (e: BeforeUnloadEvent) => {
      if (stillOpen.current.changed) e.preventDefault();
    };
    window.addEventListener("beforeunload", beforeUnload);
    return () => window.removeEventListener("beforeunload", beforeUnload);
  }, []);
  if (notes.trim() === "" && !editing) return null;
  return (
    <section aria-labelledby="your-notes-heading" className="mt-8">
      <div className="mb-2 flex items-center gap-2">
        <h2 id="your-notes-heading" className="m-0 flex-1 text-[15px] font-semibold">
          Your notes
        </h2>
        {!editing && (
          <Button
            size="sm"
            variant="ghost"
            onClick={() => {
              const draft = readUserNotesDraft(meeting.id);
              setText(draft?.text ?? decodeNoteEntities(notes));
              setRefused(draft?.refused ?? false);
              setEditing(true);
            }}
          >
            Edit
          </Button>
        )}
      </div>
      {editing ? (
        <div className="grid gap-2">
          <Textarea
            aria-label="Your notes"
            value={text}
            maxLength={20_000}
            rows={6}
            onChange={(e) => {
              setText(e.target.value);
              writeUserNotesDraft(meeting.id, { text: e.target.value, refused });
            }}
          />
          <div className="flex items-center justify-end gap-2">
            {refused && (
              <span role="alert" className="mr-auto text-xs text-danger">
                {SAVE_NOTES_FAILED}
              </span>
            )}
            <Button onClick={close}>Cancel</Button>
            <Button
              variant="primary"
              busy={save.isPending}
              onClick={() => {
                // Kept until the service answers, so a look elsewhere meanwhile loses nothing.
                writeUserNotesDraft(meeting.id, { text, refused });
                save.mutate(text);
              }}
            >
              Save
            </Button>
          </div>
        </div>
      ) : (
        // Entities are decoded once and shown as text, never as markup.
        <p className="m-0 whitespace-pre-wrap text-sm">{decodeNoteEntities(notes)}</p>
      )}
    </section>
  );
}

export function NotesView({
  meeting,
  state,
  summaries,
  summariesLoading,
  shown,
  onShow,
  onSaved,
  rewrite,
  onRewrite,
  onGenerate,
  generating,
  autoSummarizeOff,
  registerNotes,
  restore,
  onRestored,
  settling,
}: {
  meeting: Meeting;
  state: PageState;
  summaries: Summary[];
  summariesLoading: boolean;
  shown: Summary | null;
  onShow(id: string | null): void;
  onSaved(id: string, text: string): void;
  rewrite: RewriteState | null;
  onRewrite(template: { id: string; name: string } | null, caption?: string): void;
  onGenerate(): void;
  generating: boolean;
  autoSummarizeOff: boolean;
  registerNotes(handle: NotesHandle | null): void;
  /** Notes kept on this computer, for the editor to put back over the shown version. */
  restore: NotesDraft | null;
  onRestored(summaryId: string | null): void;
  /** What an editor that went left is not settled yet: the notes wait for it. */
  settling: boolean;
}) {
  const [dialog, setDialog] = useState(false);
  const [copied, setCopied] = useState(false);
  const caption = processingCaption(state);
  const summarizing = state.kind === "processing";
  const currentTemplate = shown?.templateName ?? "Auto Detect";
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(t);
  }, [copied]);

  // Copy takes what the editor shows, edits not saved yet included.
  const editorNotes = useRef<NotesHandle | null>(null);
  const registerEditor = useCallback(
    (handle: NotesHandle | null) => {
      editorNotes.current = handle;
      registerNotes(handle);
    },
    [registerNotes],
  );
  const copy = async () => {
    if (!shown) return;
    try {
      await navigator.clipboard.writeText(editorNotes.current?.text() ?? shown.summary);
      toast("Summary copied");
      setCopied(true);
    } catch {
      toast.error("Could not copy the summary.");
    }
  };

  // The skeleton stands for notes not on screen yet: a version picked or copied now would act on
  // text the person cannot see, so neither is offered until the notes show.
  const skeleton = (summariesLoading && summaries.length === 0) || (settling && shown !== null && !rewrite);
  let body: React.ReactNode;
  if (skeleton) {
    body = (
      <div role="status" aria-label="Loading notes" className="grid gap-3">
        <Skeleton className="h-5 w-2/3" />
        <Skeleton className="h-4 w-full" />
        <Skeleton className="h-4 w-5/6" />
      </div>
    );
  } else if (rewrite) {
    body = <Caption title={rewrite.caption} line={rewrite.line} />;
  } else if (shown) {
    body = (
      <SummaryEditor
        key={meeting.id}
        meetingId={meeting.id}
        title={meeting.title}
        summary={shown}
        onSaved={onSaved}
        registerNotes={registerEditor}
        restore={restore}
        onRestored={onRestored}
      />
    );
  } else if (state.kind === "awaiting_notes") {
    body = (
      <EmptyState
        icon={<Sparkles />}
        title="Auto summarize is off"
        text={
          <>
            Turn on Auto summarize in{" "}
            <Link to="/settings/summary" className="text-accent underline-offset-2 hover:underline">
              Settings
            </Link>{" "}
            to create summaries for your recordings automatically.
          </>
        }
        action={
          absentFeatures.has("retry") ? undefined : (
            <Button variant="primary" busy={generating} onClick={onGenerate}>
              Generate summary
            </Button>
          )
        }
      />
    );
  } else if (caption) {
    body = <Caption title={caption.title} line={caption.line} />;
  } else {
    body = <p className="m-0 py-6 text-sm text-muted">{emptyNotesText(state)}</p>;
  }

  return (
    <div>
      {/* A ready meeting without notes yet offers the template too: choosing one writes them. */}
      {(shown || summaries.length > 0 || (state.kind === "ready" && !summariesLoading)) && (
        <div className="mb-3 flex flex-wrap items-center gap-2">
          <Button size="sm" onClick={() => setDialog(true)} disabled={rewrite !== null}>
            {currentTemplate}
            <ChevronDown />
          </Button>
          {summaries.length > 1 && (
            <Menu
              label={`Versions ${summaries.length}`}
              trigger={
                <Button size="sm" variant="ghost" disabled={skeleton}>
                  Versions {summaries.length}
                  <ChevronDown />
                </Button>
              }
            >
              {summaries.map((s, i) => (
                <MenuItem key={s.id ?? i} onSelect={() => onShow(s.id)} icon={s.id === shown?.id ? <Check /> : <span className="size-4" />}>
                  {versionLabel(s, i)}
                </MenuItem>
              ))}
            </Menu>
          )}
          <span className="flex-1" />
          {shown && !rewrite && !summarizing && (
            <Tooltip content="Copy summary">
              <Button size="sm" variant="ghost" disabled={skeleton} onClick={() => void copy()}>
                {copied ? <Check /> : <Copy />}
                {copied ? "Copied" : "Copy"}
              </Button>
            </Tooltip>
          )}
        </div>
      )}
      {caption && shown && !rewrite && <div className="mb-3"><Caption title={caption.title} line={caption.line} /></div>}
      {body}
      <RewriteDialog
        open={dialog}
        onOpenChange={setDialog}
        currentTemplateId={shown?.templateId ?? null}
        onRewrite={(t) => onRewrite(t, t ? `Rewriting notes with ${t.name}…` : "Rewriting notes with Auto Detect…")}
      />
      {autoSummarizeOff && null}
      <Todos meetingId={meeting.id} />
      <YourNotes meeting={meeting} />
      <Attachments meeting={meeting} />
      {/* Generated files of the meeting are shown here. */}
      <div data-slot="meeting-files" />
    </div>
  );
}

/** A failed rewrite says so in the page's own words; the service's text is not meant for the person. */
export const REWRITE_FAILED = "Could not regenerate the summary. Please try again.";
