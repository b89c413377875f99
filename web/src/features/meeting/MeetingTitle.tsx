// The meeting page's title, renamed where it stands.
import { useEffect, useId, useRef, useState } from "react";
import { Input } from "../../components/ui";
import { readTitleDraft, subscribeUnsent } from "../../lib/unsent";
import { keptTitle } from "./keptTitle";
import { RENAME_FAILED } from "./meetingActions";

/**
 * A click opens the title as a field. Enter, or leaving the field, saves a changed, non-empty
 * title (trimmed); Escape puts the title back. What is sent is kept (keptTitle) until the service
 * takes it: a refused rename opens the field again with what the person typed and says so, now or,
 * when the person had left the page, the next time the meeting's title is shown, so nothing typed
 * is lost; a refusal shown as the person was leaving is told again where they went. `person` is
 * whose keeper holds the text.
 */
export function MeetingTitle({
  meetingId,
  person,
  title,
  onRename,
}: {
  meetingId: string;
  person: string;
  title: string;
  onRename(title: string): Promise<unknown>;
}) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(title);
  const [refused, setRefused] = useState(false);
  // Whether the field gets the focus when it opens: not when a refusal reopens it while the person
  // is busy elsewhere on the page.
  const [focusOnOpen, setFocusOnOpen] = useState(true);
  // Enter and Escape close the field, and the blur that may follow must not act a second time.
  const open = useRef(false);
  const titleNow = useRef(title);
  titleNow.current = title;
  const errorId = useId();

  const show = (value: string, focus: boolean) => {
    open.current = true;
    setText(value);
    setFocusOnOpen(focus);
    setEditing(true);
  };

  // A kept title is offered: refused now or earlier, or sent by a visit that ended before the
  // answer came. A field already open keeps its newer text and only hears of the refusal.
  useEffect(() => {
    const hide = keptTitle.show(meetingId);
    const offer = (mounting: boolean) => {
      const kept = readTitleDraft(person, meetingId);
      if (kept === null || (!kept.refused && keptTitle.isSending(meetingId))) return;
      if (!kept.refused && !mounting) return;
      // Settled before this field came (the cache shows the service's title by then): a title the
      // service holds is done.
      if (mounting && kept.text.trim() === titleNow.current.trim()) {
        keptTitle.drop(person, meetingId);
        return;
      }
      setRefused(kept.refused);
      if (open.current) return;
      const focused = document.activeElement;
      show(kept.text, !focused || focused === document.body);
      keptTitle.offered(meetingId);
    };
    offer(true);
    const stop = subscribeUnsent(() => offer(false));
    return () => {
      stop();
      hide();
    };
  }, [meetingId, person]);

  const finish = (save: boolean) => {
    if (!open.current) return;
    open.current = false;
    keptTitle.seen(meetingId);
    setEditing(false);
    setRefused(false);
    const typed = text;
    const trimmed = typed.trim();
    if (!save || trimmed === "" || trimmed === title.trim()) {
      keptTitle.drop(person, meetingId);
      return;
    }
    keptTitle.send(meetingId, person, typed, title, onRename);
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
          onFocus={() => keptTitle.seen(meetingId)}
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
