import { useState } from "react";
import { Button, Popover, PopoverClose, cn } from "../../components/ui";
import { draftBridge } from "../../lib/desktop";
import { errorNotice } from "../../lib/notices";
import { draftRefused, useRecorder } from "./store";

interface CalendarRow {
  provider: string;
  id: string;
  title?: unknown;
  start?: unknown;
  [key: string]: unknown;
}

/** Hour and minutes in the person's locale; empty without a valid time. */
export function clockTime(value: unknown): string {
  const date = typeof value === "string" || typeof value === "number" ? new Date(value) : null;
  if (!date || Number.isNaN(date.getTime())) return "";
  return date.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
}

function DateBadge({ date }: { date: Date }) {
  return (
    <div className="flex size-10 shrink-0 flex-col items-center justify-center rounded-lg border border-line bg-panel leading-none" aria-hidden>
      <span className="text-[9px] font-semibold tracking-wide text-danger">{date.toLocaleDateString(undefined, { month: "short" }).toUpperCase()}</span>
      <span className="mt-0.5 text-base font-semibold">{date.getDate()}</span>
    </div>
  );
}

type Load = { state: "idle" } | { state: "loading" } | { state: "failed" } | { state: "done"; events: CalendarRow[] };

export function LinkedMeeting({ className }: { className?: string }) {
  const draft = useRecorder((s) => s.draft);
  const [open, setOpen] = useState(false);
  const [load, setLoad] = useState<Load>({ state: "idle" });
  const startedAt = draft?.startedAt ? new Date(draft.startedAt) : new Date();
  const start = Number.isNaN(startedAt.getTime()) ? new Date() : startedAt;
  const event = draft?.calendarEvent ?? null;
  const eventTitle = event && typeof event.title === "string" && event.title !== "" ? event.title : null;

  const onOpenChange = (next: boolean) => {
    setOpen(next);
    if (next && load.state === "idle") {
      setLoad({ state: "loading" });
      draftBridge.calendarEvents().then(
        (events) =>
          setLoad({
            state: "done",
            events: (Array.isArray(events) ? events : []).filter((e): e is CalendarRow => e !== null && typeof e === "object"),
          }),
        () => setLoad({ state: "failed" }),
      );
    }
  };

  const editable = draft?.editable ?? true;
  const link = (calendarEvent: CalendarRow | null) => {
    setOpen(false);
    // Named like the notes, so a link chosen after the stop still reaches this recording.
    const sessionId = draft?.sessionId ?? null;
    draftBridge.setDraft(sessionId ? { calendarEvent, sessionId } : { calendarEvent }).catch((e) => {
      draftRefused(e, sessionId);
      errorNotice("Couldn't link the meeting", e);
    });
  };

  return (
    <div className={cn("flex items-center gap-3", className)}>
      <DateBadge date={start} />
      <div className="min-w-0 flex-1">
        {event ? (
          <>
            <div className="text-xs text-muted">Linked meeting</div>
            <div className="truncate text-sm font-medium">{eventTitle ?? "Untitled event"}</div>
          </>
        ) : (
          <div className="truncate text-sm">Meeting from {clockTime(start.toISOString())}</div>
        )}
      </div>
      <Popover
        open={open}
        onOpenChange={onOpenChange}
        align="end"
        label="Today's meetings"
        className="w-72 p-1"
        trigger={
          <Button size="sm" variant="secondary" disabled={!editable}>
            {event ? "Change" : "Select"}
          </Button>
        }
      >
        <div className="max-h-64 overflow-auto" role="list">
          {load.state === "loading" || load.state === "idle" ? (
            <p className="px-2 py-2 text-sm text-muted">Loading today's meetings…</p>
          ) : load.state === "failed" ? (
            <p className="px-2 py-2 text-sm text-muted">Connect Google or Outlook Calendar in Settings → Connections to link meetings.</p>
          ) : load.events.length === 0 ? (
            <p className="px-2 py-2 text-sm text-muted">No meetings on your calendar today.</p>
          ) : (
            load.events.map((e) => (
              <button
                key={`${e.provider}:${e.id}`}
                type="button"
                role="listitem"
                className="flex w-full items-center gap-3 rounded-md px-2 py-1.5 text-left text-sm hover:bg-hover focus-visible:outline-2 focus-visible:outline-ring"
                onClick={() => link(e)}
              >
                <span className="w-16 shrink-0 text-xs text-muted">{clockTime(e.start)}</span>
                <span className="truncate">{typeof e.title === "string" && e.title !== "" ? e.title : "Untitled event"}</span>
              </button>
            ))
          )}
          {event && (
            <PopoverClose asChild>
              <button
                type="button"
                className="mt-1 flex w-full items-center rounded-md border-t border-line px-2 py-1.5 text-left text-sm text-danger hover:bg-hover"
                onClick={() => link(null)}
              >
                Unlink meeting
              </button>
            </PopoverClose>
          )}
        </div>
      </Popover>
    </div>
  );
}
