// The shown summary, editable in place. Changes are saved a moment after typing stops, when the
// editor loses focus, or on Control-S; one save runs at a time and typing never waits for it.
import { useQueryClient } from "@tanstack/react-query";
import { EditorContent, useEditor, useEditorState, type Editor } from "@tiptap/react";
import { BubbleMenu } from "@tiptap/react/menus";
import {
  Bold,
  Heading2,
  Heading3,
  Italic,
  Link2,
  List,
  ListChecks,
  ListOrdered,
  Quote,
  Strikethrough,
  Underline as UnderlineIcon,
} from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { Button, IconButton, Input } from "../../../components/ui";
import { messageOr } from "../../../lib/api/errors";
import type { Summary } from "../../../lib/api/readers";
import { openExternal } from "../../../lib/links";
import { queryKeys } from "../../../lib/query";
import { readNotesDraft, removeNotesDraft, writeNotesDraft } from "../../../lib/storage";
import { usePersonId } from "../../../shell/person";
import { useApi } from "../useMeeting";
import { Autosave, statusText, type FlushResult, type SaveStatus } from "./autosave";
import { editorExtensions } from "./editorExtensions";
import "./notes.css";
import { docToMarkdown, joinTitleHeading, linkAddress, markdownToEditorHtml, splitTitleHeading, typedLink, type PMNode } from "./summaryMarkdown";

/** What the page may ask of the editor before it takes the text off the screen. */
export interface NotesHandle {
  /** Saves what is pending and says what came of it. */
  flush(): Promise<FlushResult>;
  /** Throws the unsaved changes away: the text goes back to what the service holds. */
  discard(): void;
}

interface Props {
  meetingId: string;
  title: string;
  summary: Summary;
  /** A version this editor saved (its id and the text sent): it becomes the shown one. */
  onSaved(summaryId: string, text: string): void;
  /** Lets the page save pending changes (or drop them, when the person says so) before it shows another version. */
  registerNotes?(handle: NotesHandle | null): void;
  /** The shown version is the one the notes left unsaved on this computer were made on: put them back and save them. */
  restoreDraft?: boolean;
}

/** Saves still running from editors that have gone, by meeting: the next visit waits for its own. */
const leavingSaves = new Map<string, Promise<unknown>>();

const leaveFailedText = (title: string) =>
  `Couldn’t save your notes on “${title.trim() || "Untitled meeting"}”. They’re kept on this computer and saved when you open the meeting again.`;

function ToolbarButton({ label, icon, active, onClick }: { label: string; icon: React.ReactNode; active?: boolean; onClick(): void }) {
  return (
    <IconButton
      label={label}
      icon={icon}
      size="sm"
      aria-pressed={active}
      className={active ? "bg-hover text-fg" : undefined}
      onMouseDown={(e) => e.preventDefault()}
      onClick={onClick}
    />
  );
}

function Toolbar({ editor, onUse }: { editor: Editor; onUse(): void }) {
  const state = useEditorState({
    editor,
    selector: ({ editor: e }) => ({
      bold: e.isActive("bold"),
      italic: e.isActive("italic"),
      underline: e.isActive("underline"),
      strike: e.isActive("strike"),
      h2: e.isActive("heading", { level: 2 }),
      h3: e.isActive("heading", { level: 3 }),
      bullet: e.isActive("bulletList"),
      ordered: e.isActive("orderedList"),
      task: e.isActive("taskList"),
      quote: e.isActive("blockquote"),
      link: e.isActive("link"),
      href: (e.getAttributes("link").href as string | undefined) ?? "",
    }),
  });
  const [linking, setLinking] = useState(false);
  const [address, setAddress] = useState("");
  const chain = () => {
    onUse();
    return editor.chain().focus();
  };

  if (linking) {
    return (
      <div className="flex items-center gap-1 p-1">
        <Input
          autoFocus
          aria-label="Paste a link"
          placeholder="Paste a link"
          value={address}
          className="h-7 w-64"
          onChange={(e) => setAddress(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              const href = typedLink(address);
              if (address.trim() === "") chain().extendMarkRange("link").unsetLink().run();
              else if (href !== null) chain().extendMarkRange("link").setLink({ href }).run();
              setLinking(false);
            } else if (e.key === "Escape") {
              e.preventDefault();
              setLinking(false);
              editor.commands.focus();
            }
          }}
        />
      </div>
    );
  }
  return (
    <div role="toolbar" aria-label="Formatting" className="flex items-center gap-0.5 p-1">
      <ToolbarButton label="Bold (Ctrl+B)" icon={<Bold />} active={state.bold} onClick={() => chain().toggleBold().run()} />
      <ToolbarButton label="Italic (Ctrl+I)" icon={<Italic />} active={state.italic} onClick={() => chain().toggleItalic().run()} />
      <ToolbarButton label="Underline (Ctrl+U)" icon={<UnderlineIcon />} active={state.underline} onClick={() => chain().toggleUnderline().run()} />
      <ToolbarButton label="Strikethrough" icon={<Strikethrough />} active={state.strike} onClick={() => chain().toggleStrike().run()} />
      <span className="mx-0.5 h-4 w-px bg-line" />
      <ToolbarButton label="Heading" icon={<Heading2 />} active={state.h2} onClick={() => chain().toggleHeading({ level: 2 }).run()} />
      <ToolbarButton label="Subheading" icon={<Heading3 />} active={state.h3} onClick={() => chain().toggleHeading({ level: 3 }).run()} />
      <ToolbarButton label="Bulleted list" icon={<List />} active={state.bullet} onClick={() => chain().toggleBulletList().run()} />
      <ToolbarButton label="Numbered list" icon={<ListOrdered />} active={state.ordered} onClick={() => chain().toggleOrderedList().run()} />
      <ToolbarButton label="To-do list" icon={<ListChecks />} active={state.task} onClick={() => chain().toggleTaskList().run()} />
      <ToolbarButton label="Quote" icon={<Quote />} active={state.quote} onClick={() => chain().toggleBlockquote().run()} />
      <ToolbarButton
        label="Link"
        icon={<Link2 />}
        active={state.link}
        onClick={() => {
          setAddress(state.href);
          setLinking(true);
        }}
      />
      {state.link && (
        <>
          <span className="mx-0.5 h-4 w-px bg-line" />
          <Button size="sm" variant="ghost" onMouseDown={(e) => e.preventDefault()} onClick={() => openExternal(linkAddress(state.href))}>
            Open link
          </Button>
          <Button size="sm" variant="ghost" onMouseDown={(e) => e.preventDefault()} onClick={() => chain().extendMarkRange("link").unsetLink().run()}>
            Remove link
          </Button>
        </>
      )}
    </div>
  );
}

export function SummaryEditor({ meetingId, title, summary, onSaved, registerNotes, restoreDraft = false }: Props) {
  const api = useApi();
  const qc = useQueryClient();
  const [status, setStatus] = useState<SaveStatus>({ kind: "idle" });
  const split = useRef(splitTitleHeading(summary.summary, title));
  const base = useRef<string | null>(summary.id);
  // The text (without the title heading) that the service holds for `base`.
  const held = useRef(split.current.body);
  const ownVersions = useRef(new Set<string>());
  const titleNow = useRef(title);
  titleNow.current = title;

  // Text the service does not hold yet is also kept in local storage while a save is pending or
  // has failed, so that neither leaving nor closing the window loses it.
  const person = useRef<string | null>(null);
  person.current = usePersonId();
  const keepDraft = () => {
    const saver = autosave.current;
    if (!person.current || !saver || !(saver.isDirty || saver.isSaving)) return;
    writeNotesDraft(person.current, meetingId, { base: base.current, summary: joinTitleHeading(split.current.heading, saver.text), at: Date.now() });
  };
  const dropDraft = () => {
    if (person.current) removeNotesDraft(person.current, meetingId);
  };
  const onStatus = (next: SaveStatus) => {
    setStatus(next);
    if (next.kind === "error") keepDraft();
    else if (next.kind === "saved" || next.kind === "empty") dropDraft();
  };
  // Only what the person does counts as a change: the editor also updates its document by
  // itself (normalising what it loaded), which must not be saved as a new version.
  const touched = useRef(false);
  const touch = () => {
    touched.current = true;
  };

  // The saver lives as long as the editor; it reports through the page's latest callback.
  const onSavedNow = useRef(onSaved);
  onSavedNow.current = onSaved;
  const onStatusNow = useRef(onStatus);
  onStatusNow.current = onStatus;
  const autosave = useRef<Autosave | null>(null);
  if (autosave.current === null) {
    autosave.current = new Autosave({
      save: async (text) => {
        const full = joinTitleHeading(split.current.heading, text);
        const newId = await api.meetings.saveSummary(meetingId, full, base.current ?? undefined);
        held.current = text;
        if (newId !== null) {
          base.current = newId;
          ownVersions.current.add(newId);
          onSavedNow.current(newId, full);
        }
        void qc.invalidateQueries({ queryKey: queryKeys.meetings.detail(meetingId) });
        void qc.invalidateQueries({ queryKey: queryKeys.meetings.summaries(meetingId) });
      },
      onStatus: (next) => onStatusNow.current(next),
      errorText: (e) => messageOr(e, "Could not save the notes."),
    });
  }

  const editor = useEditor({
    extensions: editorExtensions(),
    content: markdownToEditorHtml(split.current.body),
    editorProps: {
      attributes: { "aria-label": "Notes", class: "tev-notes prose-notes focus:outline-none", "data-placeholder": "Write the notes…" },
      handleDOMEvents: {
        beforeinput: () => (touch(), false),
        keydown: () => (touch(), false),
        paste: () => (touch(), false),
        cut: () => (touch(), false),
        drop: () => (touch(), false),
        click: () => (touch(), false),
      },
      handleKeyDown: (_view, event) => {
        if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "s") {
          event.preventDefault();
          void autosave.current?.flush();
          return true;
        }
        return false;
      },
    },
    onUpdate: ({ editor: e }) => {
      if (touched.current) autosave.current?.change(docToMarkdown(e.getJSON() as PMNode));
    },
    onBlur: () => void autosave.current?.flush(),
    immediatelyRender: true,
  });

  const editorNow = useRef(editor);
  editorNow.current = editor;
  const load = (body: string) => {
    touched.current = false;
    editorNow.current?.commands.setContent(markdownToEditorHtml(body), { emitUpdate: false });
    autosave.current?.reset(body);
  };

  // Another version to show: save pending changes first (they stay on the version they were
  // made on), then load it. A version this editor saved itself is already on screen. Changes
  // that could not be saved stay on screen with their error; the page asks before it drops them.
  useEffect(() => {
    if (summary.id !== null && ownVersions.current.has(summary.id)) return;
    if (summary.id === base.current && summary.id !== null) return;
    let cancelled = false;
    void (async () => {
      const saved = await autosave.current?.flush();
      if (cancelled || !editor || saved === "failed") return;
      split.current = splitTitleHeading(summary.summary, title);
      base.current = summary.id;
      held.current = split.current.body;
      load(split.current.body);
    })();
    return () => {
      cancelled = true;
    };
  }, [summary.id, summary.summary, title, editor]);

  // Notes left unsaved by an earlier visit (or a closed window) come back on the version they
  // were made on and are saved, once the save that visit left running has answered.
  const restored = useRef(false);
  useEffect(() => {
    if (!restoreDraft || restored.current || !editor) return;
    let cancelled = false;
    void (async () => {
      await leavingSaves.get(meetingId);
      if (cancelled || restored.current) return;
      restored.current = true;
      const draft = person.current ? readNotesDraft(person.current, meetingId) : null;
      const saver = autosave.current;
      if (!draft || !saver || saver.isDirty || saver.isSaving) return;
      const text = splitTitleHeading(draft.summary, titleNow.current);
      split.current = { ...split.current, heading: text.heading };
      editor.commands.setContent(markdownToEditorHtml(text.body), { emitUpdate: false });
      saver.change(text.body);
      void saver.flush();
    })();
    return () => {
      cancelled = true;
    };
  }, [restoreDraft, editor, meetingId]);

  // Registered once for the editor's life: the clean-up saves what is pending, so running it at
  // every new callback from the page would start a save at each render of the page.
  const register = useRef(registerNotes);
  register.current = registerNotes;
  useEffect(() => {
    const registered = register.current;
    registered?.({
      flush: () => autosave.current?.flush() ?? Promise.resolve("saved"),
      discard: () => {
        load(held.current);
        dropDraft();
      },
    });
    // The shell asks the page through this event before it closes the window, and a browser
    // before it leaves the page.
    const beforeUnload = (e: BeforeUnloadEvent) => {
      if (!(autosave.current?.isDirty || autosave.current?.isSaving)) return;
      keepDraft();
      e.preventDefault();
    };
    const hidden = () => {
      if (document.visibilityState === "hidden") keepDraft();
    };
    window.addEventListener("beforeunload", beforeUnload);
    window.addEventListener("pagehide", keepDraft);
    document.addEventListener("visibilitychange", hidden);
    return () => {
      window.removeEventListener("beforeunload", beforeUnload);
      window.removeEventListener("pagehide", keepDraft);
      document.removeEventListener("visibilitychange", hidden);
      registered?.(null);
      // Leaving the page saves what is pending; when that fails, the text waits in local storage
      // for the next visit, and the person is told where it is.
      const saver = autosave.current;
      if (saver && (saver.isDirty || saver.isSaving)) {
        keepDraft();
        const leaving = saver.flush().then((result) => {
          if (result === "failed") toast.error(leaveFailedText(titleNow.current));
        });
        leavingSaves.set(meetingId, leaving);
        void leaving.finally(() => {
          if (leavingSaves.get(meetingId) === leaving) leavingSaves.delete(meetingId);
        });
      }
      saver?.dispose();
    };
  }, []);

  const line = statusText(status);
  return (
    <div className="relative">
      {editor && (
        <BubbleMenu
          editor={editor}
          shouldShow={({ editor: e, from, to }) => from !== to || e.isActive("link")}
          className="z-30 rounded-[10px] border border-line bg-panel shadow-pop"
        >
          <Toolbar editor={editor} onUse={touch} />
        </BubbleMenu>
      )}
      <EditorContent editor={editor} />
      <div className="mt-2 flex h-6 items-center gap-2 text-xs text-muted" aria-live="polite">
        {line && <span role={status.kind === "error" ? "alert" : "status"}>{line}</span>}
        {status.kind === "error" && (
          <Button size="sm" variant="ghost" onClick={() => void autosave.current?.flush()}>
            Try again
          </Button>
        )}
      </div>
    </div>
  );
}
