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
import { Button, IconButton, Input } from "../../../components/ui";
import { messageOr } from "../../../lib/api/errors";
import type { Summary } from "../../../lib/api/readers";
import { openExternal } from "../../../lib/links";
import { queryKeys } from "../../../lib/query";
import { removeNotesDraft, writeNotesDraft, type NotesDraft } from "../../../lib/unsent";
import { usePersonId } from "../../../shell/person";
import { useApi } from "../useMeeting";
import { Autosave, statusText, type FlushResult, type SaveStatus } from "./autosave";
import { editorExtensions } from "./editorExtensions";
import { keptNotes, type SavedNotes } from "./keptNotes";
import "./notes.css";
import { docToMarkdown, joinTitleHeading, linkAddress, markdownToEditorHtml, splitTitleHeading, typedLink, type PMNode } from "./summaryMarkdown";

/** What the page may ask of the editor before it takes the text off the screen. */
export interface NotesHandle {
  /** Saves what is pending and says what came of it. */
  flush(): Promise<FlushResult>;
  /** Throws the unsaved changes away: the text goes back to what the service holds. */
  discard(): void;
  /** The whole text on screen, as it would be saved (the version's own text while nothing changed). */
  text(): string;
}

interface Props {
  meetingId: string;
  title: string;
  summary: Summary;
  /** A version this editor saved (its id and the text sent): it becomes the shown one. */
  onSaved(summaryId: string, text: string): void;
  /** Lets the page save pending changes (or drop them, when the person says so) before it shows another version. */
  registerNotes?(handle: NotesHandle | null): void;
  /**
   * Notes kept on this computer by an editor that went, to be put back over `summary` (the version
   * they were made on, or the first one when that is gone) and saved. Read when the editor mounts.
   */
  restore?: NotesDraft | null;
  /** The kept notes are on screen again: the editor holds them now. */
  onRestored?(summaryId: string | null): void;
}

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

export function SummaryEditor({ meetingId, title, summary, onSaved, registerNotes, restore = null, onRestored }: Props) {
  const api = useApi();
  const qc = useQueryClient();
  const [status, setStatus] = useState<SaveStatus>({ kind: "idle" });
  // The text (cut into the title heading and the rest) that the service holds for `base`.
  const held = useRef(splitTitleHeading(summary.summary, title));
  // Kept notes given at mount replace the version's text from the start, so nothing typed can
  // come before them.
  const [restoring] = useState(() => restore);
  const split = useRef(restoring ? splitTitleHeading(restoring.summary, title) : held.current);
  const base = useRef<string | null>(summary.id);
  // The version on screen, as the page gave it or this editor saved it: another one from the
  // page is loaded (below).
  const loadedFrom = useRef({ id: summary.id, summary: summary.summary, title });
  // The newest version this editor's saves made.
  const lastSaved = useRef<SavedNotes | null>(null);
  // Kept notes put back here go on from what the save that kept them sent; a version that save
  // made after the page stopped waiting for it is the base of theirs. Once another version is
  // loaded, the text on screen goes on from that version alone.
  const continuesKept = useRef(restoring !== null);
  const madeLate = useRef<SavedNotes | null>(null);
  const titleNow = useRef(title);
  titleNow.current = title;

  // Text the service does not hold yet is kept (in memory, and on this computer when the storage
  // takes it) while a save is pending or has failed, so that neither leaving nor closing the
  // window loses it.
  const person = useRef<string | null>(null);
  person.current = usePersonId();
  const keepDraft = () => {
    const saver = autosave.current;
    if (!person.current || !saver || !(saver.isDirty || saver.isSaving) || keptNotes.isDeleted(meetingId)) return;
    writeNotesDraft(person.current, meetingId, { base: base.current, summary: joinTitleHeading(split.current.heading, saver.text), at: Date.now() });
  };
  const dropDraft = () => {
    if (person.current) removeNotesDraft(person.current, meetingId);
  };
  // Once the editor went, what it held was kept as it went; a refusal that comes later keeps
  // nothing again, as the next editor of the meeting may hold those notes by then.
  const gone = useRef(false);
  const onStatus = (next: SaveStatus) => {
    setStatus(next);
    if (next.kind === "error" && !gone.current) keepDraft();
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
        // A save an editor of the meeting started as it went may still be on its way, though the
        // page stopped waiting for it and gave its notes back here: its answer comes first (for a
        // while), and, while the text on screen goes on from those notes, a version it made from
        // the same base is this one's base, or, with the same text, this save.
        const answered = await keptNotes.answered(meetingId);
        if (answered !== null) madeLate.current = answered;
        const late = continuesKept.current ? madeLate.current : null;
        let from = base.current;
        let newId: string | null;
        if (late !== null && late.base === from && late.text === full) {
          newId = late.id;
        } else {
          if (late !== null && late.base === from) from = late.id;
          newId = await api.meetings.saveSummary(meetingId, full, from ?? undefined);
        }
        held.current = { heading: split.current.heading, body: text };
        if (newId !== null) {
          lastSaved.current = { id: newId, text: full, base: from };
          loadedFrom.current = { id: newId, summary: full, title: titleNow.current };
          base.current = newId;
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
  const load = (text: { heading: string; body: string }) => {
    touched.current = false;
    continuesKept.current = false;
    madeLate.current = null;
    split.current = text;
    editorNow.current?.commands.setContent(markdownToEditorHtml(text.body), { emitUpdate: false });
    autosave.current?.reset(text.body);
  };

  // Another version to show: save pending changes first (they stay on the version they were
  // made on), then load it. Only the version on screen (the one this editor loaded or saved last)
  // is not loaded again; any other, also one this editor saved earlier, shows its own text.
  // Changes that could not be saved stay on screen with their error; the page asks before it
  // drops them.
  useEffect(() => {
    const from = loadedFrom.current;
    if (from.id === summary.id && from.summary === summary.summary && from.title === title) return;
    if (summary.id === base.current && summary.id !== null) return;
    let cancelled = false;
    void (async () => {
      const saved = await autosave.current?.flush();
      if (cancelled || !editor || saved === "failed") return;
      // That save may have made the very version to show (a save started as an earlier editor went
      // had made it): it is on screen already.
      if (summary.id !== null && summary.id === base.current) return;
      loadedFrom.current = { id: summary.id, summary: summary.summary, title };
      base.current = summary.id;
      held.current = splitTitleHeading(summary.summary, title);
      load(held.current);
    })();
    return () => {
      cancelled = true;
    };
  }, [summary.id, summary.summary, title, editor]);

  // Kept notes are on screen from the start; they are saved at once, and the page learns that this
  // editor holds them now.
  const onRestoredNow = useRef(onRestored);
  onRestoredNow.current = onRestored;
  const restored = useRef(false);
  useEffect(() => {
    if (!restoring || restored.current) return;
    restored.current = true;
    madeLate.current = keptNotes.takeLate(meetingId);
    onRestoredNow.current?.(summary.id);
    autosave.current?.change(split.current.body);
    void autosave.current?.flush();
    // Only the notes given at mount are put back.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The editor goes (the page is left, the notes make way for Source or a failed read): what is
  // pending is kept on this computer and saved; the next editor of the meeting shows what that
  // save came to. A deleted meeting's notes are neither kept nor saved.
  const leave = () => {
    const saver = autosave.current;
    if (!saver) return;
    if ((saver.isDirty || saver.isSaving) && !keptNotes.isDeleted(meetingId)) {
      keepDraft();
      gone.current = true;
      const before = lastSaved.current;
      const outcome = saver.flush().then((result) => ({ result, saved: lastSaved.current !== before ? lastSaved.current : null }));
      keptNotes.leaving(meetingId, person.current, outcome, () => titleNow.current);
    }
    saver.dispose();
  };

  // Registered once for the editor's life: the clean-up saves what is pending, so running it at
  // every new callback from the page would start a save at each render of the page.
  const register = useRef(registerNotes);
  register.current = registerNotes;
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    const registered = register.current;
    registered?.({
      flush: () => autosave.current?.flush() ?? Promise.resolve("saved"),
      discard: () => {
        load(held.current);
        dropDraft();
      },
      text: () => {
        const saver = autosave.current;
        return saver && (saver.isDirty || saver.isSaving) ? joinTitleHeading(split.current.heading, saver.text.trim()) : loadedFrom.current.summary;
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
      mounted.current = false;
      // Checked a moment later: a development remount of this same editor is not its going.
      queueMicrotask(() => {
        if (!mounted.current) leave();
      });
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
        {line && (
          <span role={status.kind === "error" ? "alert" : "status"} className={status.kind === "error" ? "text-danger" : undefined}>
            {line}
          </span>
        )}
        {status.kind === "error" && (
          <Button size="sm" variant="ghost" onClick={() => void autosave.current?.flush()}>
            Try again
          </Button>
        )}
      </div>
    </div>
  );
}
