import { useEffect, useMemo, useRef, useState } from "react";
import { Textarea, cn } from "../../components/ui";
import { currentWindowLabel, draftBridge } from "../../lib/desktop";
import { errorNotice } from "../../lib/notices";
import { dropRecordingText, keepRecordingText, readRecordingText } from "../../lib/unsent";
import { createDebouncedSave } from "./draftSaves";
import { draftRefused, textLocked, useRecorder } from "./store";

export const NOTES_LIMIT = 20_000;

/**
 * The notes of the active recording. A draft written by the other window replaces the text; the
 * echo of this window's own save does not, so typing is never overwritten. What is typed is kept
 * (lib/unsent) until the shell has it: while the meeting is being made from the draft the field
 * goes on taking text, which then reaches the draft again or the meeting (unsentDraft). A save
 * still waiting when the field goes away is sent, not dropped. Once the meeting holds the notes
 * the field is read-only.
 */
export function NotesField({ placeholder, className }: { placeholder: string; className?: string }) {
  const draft = useRecorder((s) => s.draft);
  const locked = textLocked(draft);
  const [text, setText] = useState(() => (draft ? (readRecordingText(draft.sessionId, "notes") ?? draft.userNotes) : ""));
  const seen = useRef<{ sessionId: string | null; draft: unknown }>({ sessionId: draft?.sessionId ?? null, draft });
  const sessionRef = useRef(draft?.sessionId ?? null);

  useEffect(() => {
    if (!draft || draft === seen.current.draft) return;
    const otherSession = draft.sessionId !== seen.current.sessionId;
    seen.current = { sessionId: draft.sessionId, draft };
    sessionRef.current = draft.sessionId;
    // Text not yet taken stays on screen, whatever the draft now holds.
    const kept = readRecordingText(draft.sessionId, "notes");
    if (kept !== null) {
      if (otherSession) setText(kept);
      return;
    }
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
              if (value.sessionId) dropRecordingText(value.sessionId, "notes", value.userNotes);
            }),
        (error, value) => {
          // Refused because the meeting is being made from the draft: the text is kept and follows it.
          if (draftRefused(error, value.sessionId)) return;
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
      placeholder={locked ? undefined : placeholder}
      readOnly={locked}
      className={cn("resize-none read-only:bg-sunken", className)}
      onChange={(e) => {
        if (locked) return;
        const value = e.target.value;
        setText(value);
        const sessionId = sessionRef.current;
        if (sessionId) keepRecordingText(sessionId, "notes", value);
        // While the meeting is being made the shell takes no change; the kept text waits for its answer.
        if (draft?.editable !== false || !sessionId) save.schedule({ userNotes: value, sessionId });
      }}
    />
  );
}
