// The meeting page's title, renamed where it stands.
import { useId, useRef, useState } from "react";
import { Input } from "../../components/ui";
import { RENAME_FAILED } from "./meetingActions";

/**
 * A click opens the title as a field. Enter, or leaving the field, saves a changed, non-empty
 * title (trimmed); Escape puts the title back. A refused rename opens the field again with what
 * the person typed and says so, so nothing typed is lost.
 */
export function MeetingTitle({ title, onRename }: { title: string; onRename(title: string): Promise<unknown> }) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(title);
  const [refused, setRefused] = useState(false);
  // Whether the field gets the focus when it opens: not when a refusal reopens it while the person
  // is busy elsewhere on the page.
  const [focusOnOpen, setFocusOnOpen] = useState(true);
  // Enter and Escape close the field, and the blur that may follow must not act a second time.
  const open = useRef(false);
  // Only the latest rename's refusal reopens the field.
  const attempt = useRef(0);
  const errorId = useId();

  const show = (value: string, focus: boolean) => {
    open.current = true;
    setText(value);
    setFocusOnOpen(focus);
    setEditing(true);
  };
  const finish = (save: boolean) => {
    if (!open.current) return;
    open.current = false;
    setEditing(false);
    setRefused(false);
    const typed = text;
    const trimmed = typed.trim();
    if (!save || trimmed === "" || trimmed === title.trim()) return;
    const mine = ++attempt.current;
    onRename(trimmed).catch(() => {
      if (mine !== attempt.current) return;
      setRefused(true);
      // A field opened again meanwhile holds newer text: it stays, and only hears of the refusal.
      if (open.current) return;
      const focused = document.activeElement;
      show(typed, !focused || focused === document.body);
    });
  };

  if (editing) {
    return (
      <div className="grid w-full gap-1">
        <Input
          autoFocus={focusOnOpen}
          aria-label="Meeting title"
          aria-invalid={refused || undefined}
          aria-describedby={refused ? errorId : undefined}
          value={text}
          className="h-9 text-xl font-semibold"
          onChange={(e) => setText(e.target.value.replace(/\n/g, " "))}
          onBlur={() => finish(true)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              finish(true);
            } else if (e.key === "Escape") {
              e.preventDefault();
              finish(false);
            }
          }}
        />
        {refused && (
          <p id={errorId} role="alert" className="m-0 text-[13px] text-danger">
            {RENAME_FAILED}
          </p>
        )}
      </div>
    );
  }
  return (
    <h1 className="m-0 min-w-0 flex-1 text-xl font-semibold tracking-[-0.01em]">
      <button
        type="button"
        title="Click to rename"
        data-testid="meeting-title"
        className="max-w-full truncate rounded-md px-1 -mx-1 text-left hover:bg-hover focus-visible:outline-2 focus-visible:outline-ring"
        onClick={() => show(title, true)}
      >
        {title.trim() === "" ? "Untitled meeting" : title}
      </button>
    </h1>
  );
}
