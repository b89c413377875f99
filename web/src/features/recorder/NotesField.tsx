import { useEffect, useMemo, useRef, useState } from "react";
import { Textarea, cn } from "../../components/ui";
import { currentWindowLabel, draftBridge } from "../../lib/desktop";
import { createDebouncedSave } from "./draftSaves";
import { errorNotice } from "../../lib/notices";
import { draftRefused, useRecorder } from "./store";

export const NOTES_LIMIT = 20_000;

/**
 * The notes of the active recording. A draft written by the other window replaces the text; the
 * echo of this window's own save does not, so typing is never overwritten. A save still waiting
 * when the field goes away is sent, not dropped. Once the draft went with the recording the field
 * is read-only; text the shell refused then stays in it, for the person to copy.
 */
export function NotesField({ placeholder, className }: { placeholder: string; className?: string }) {
  const draft = useRecorder((s) => s.draft);
  const editable = draft?.editable ?? true;
  const [text, setText] = useState(() => draft?.userNotes ?? "");
  const seen = useRef<{ sessionId: string | null; draft: unknown }>({ sessionId: draft?.sessionId ?? null, draft });
  const sessionRef = useRef(draft?.sessionId ?? null);
  // What was typed and not yet taken by the shell (waiting, on its way, or refused).
  const unsaved = useRef<string | null>(null);

  useEffect(() => {
    if (!draft || draft === seen.current.draft) return;
    const otherSession = draft.sessionId !== seen.current.sessionId;
    seen.current = { sessionId: draft.sessionId, draft };
    sessionRef.current = draft.sessionId;
    if (otherSession) unsaved.current = null;
    else if (!draft.editable && unsaved.current !== null) return;
    if (otherSession || draft.origin !== currentWindowLabel()) setText(draft.userNotes);
  }, [draft]);

  const save = useMemo(
    () =>
      createDebouncedSave(
        (value: { userNotes: string; sessionId: string | null }) =>
          // The session is named so a save sent as the recording stops still reaches it.
          draftBridge
            .setDraft(value.sessionId ? { userNotes: value.userNotes, sessionId: value.sessionId } : { userNotes: value.userNotes })
            .then(() => {
              if (unsaved.current === value.userNotes) unsaved.current = null;
            }),
        (error) => {
          draftRefused(error, sessionRef.current);
          errorNotice("Couldn't save your notes", error, "draft-notes");
        },
      ),
    [],
  );
  useEffect(() => () => void save.flush(), [save]);

  return (
    <Textarea
      aria-label="Notes"
      value={text}
      maxLength={NOTES_LIMIT}
      placeholder={editable ? placeholder : undefined}
      readOnly={!editable}
      className={cn("resize-none read-only:bg-sunken", className)}
      onChange={(e) => {
        if (!editable) return;
        setText(e.target.value);
        unsaved.current = e.target.value;
        save.schedule({ userNotes: e.target.value, sessionId: sessionRef.current });
      }}
    />
  );
}
