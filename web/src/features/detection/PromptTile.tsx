import { MoreHorizontal, X } from "lucide-react";
import { useEffect, useState, type CSSProperties } from "react";
import { Button, cn } from "../../components/ui";
import { meetingBridge, RecorderError } from "../../lib/desktop";
import { detectionTitle, neverText } from "./catalog";
import type { MeetingPrompt } from "./store";

/** A call application's mark: its initial on a tinted square. */
export function AppMark({ name, className }: { name: string; className?: string }) {
  return (
    <span aria-hidden className={cn("flex size-9 shrink-0 items-center justify-center rounded-[10px] bg-accent-soft text-[15px] font-semibold text-accent", className)}>
      {(name.trim()[0] ?? "?").toUpperCase()}
    </span>
  );
}

/** What a refused "never" says: the setting was not kept, so the person may be asked again. */
export const NEVER_FAILED = "Couldn't save that setting.";

function failureText(error: unknown): string {
  const code = error instanceof RecorderError ? error.code : "";
  if (code === "microphone_denied") return "Check that your microphone is on and not muted in Settings → Sound.";
  if (code === "microphone_permission_needed") return "Tev needs the microphone. Try Start recording again.";
  return "Couldn't start recording.";
}

/**
 * The dock's question about a detected call. The prompt's `needsPermission` is not shown: it would
 * warn that the system is about to ask for the microphone, and a Linux desktop asks nothing before
 * an app records, so the line would promise a question that never comes.
 */
export function PromptTile({ prompt, className, style }: { prompt: MeetingPrompt; className?: string; style?: CSSProperties }) {
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  // A refused "never" is told in the question it answered, not as a start that failed.
  const [neverFailed, setNeverFailed] = useState(false);
  const title = detectionTitle(prompt.appName, prompt.browser);
  const never = neverText(prompt.appName, prompt.browser);

  const answer = (action: "start" | "dismiss" | "never") => {
    if (busy) return;
    setBusy(true);
    setFailure(null);
    setNeverFailed(false);
    meetingBridge
      .respond(prompt.meetingId, action)
      .catch((e) => (action === "never" ? setNeverFailed(true) : setFailure(failureText(e))))
      .finally(() => setBusy(false));
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") answer("dismiss");
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  return (
    <section
      aria-label={title}
      data-tev-drawn
      className={cn("group flex items-center gap-3 border border-line bg-panel px-3 text-fg shadow-pop", className ?? "relative")}
      style={style}
    >
      {asking ? (
        <>
          <div className="min-w-0 flex-1">
            <div className="text-[13px] font-semibold">Stop asking?</div>
            <div className={cn(neverFailed ? "line-clamp-2 text-[11px] leading-tight text-danger" : "truncate text-xs text-muted")} role={neverFailed ? "alert" : undefined}>
              {neverFailed ? NEVER_FAILED : prompt.appName}
            </div>
          </div>
          <Button
            size="sm"
            variant="ghost"
            disabled={busy}
            onClick={() => {
              setNeverFailed(false);
              setAsking(false);
            }}
          >
            Back
          </Button>
          <Button size="sm" variant="secondary" disabled={busy} onClick={() => answer("never")}>
            {never}
          </Button>
        </>
      ) : (
        <>
          <AppMark name={prompt.appName} />
          <div className="min-w-0 flex-1">
            <div className="text-[13px] font-semibold">Meeting detected</div>
            {/* A failure says what to do, so it may take a second line rather than be cut off. */}
            <div className={cn(failure ? "line-clamp-2 text-[11px] leading-tight text-danger" : "truncate text-xs text-muted")} role={failure ? "alert" : undefined}>
              {failure ?? prompt.appName}
            </div>
          </div>
          <Button size="sm" variant="primary" disabled={busy} onClick={() => answer("start")}>
            {failure ? "Try again" : "Start recording"}
          </Button>
          {/* Hidden, the corner buttons also shrink to nothing: a see-through button still has a
              place in the window's outline under a compositor, and there the card's soft shadow
              would show through as a faint disc. They grow back at once when the card is
              hovered or focused, and shrink only once they have faded out. */}
          <div className="absolute -left-2 -top-2 flex scale-0 gap-1 opacity-0 transition-[opacity,scale] delay-[0s,150ms] duration-[150ms,0s] group-focus-within:scale-100 group-focus-within:opacity-100 group-focus-within:delay-0 group-hover:scale-100 group-hover:opacity-100 group-hover:delay-0 motion-reduce:transition-none">
            <button
              type="button"
              data-tev-drawn
              aria-label="Not now"
              title="Not now"
              disabled={busy}
              onClick={() => answer("dismiss")}
              className="inline-flex size-5 items-center justify-center rounded-full border border-line bg-panel text-muted shadow-sm hover:text-fg focus-visible:outline-2 focus-visible:outline-ring"
            >
              <X className="size-3" />
            </button>
            <button
              type="button"
              data-tev-drawn
              aria-label={`${never}…`}
              title={`${never}…`}
              disabled={busy}
              onClick={() => setAsking(true)}
              className="inline-flex size-5 items-center justify-center rounded-full border border-line bg-panel text-muted shadow-sm hover:text-fg focus-visible:outline-2 focus-visible:outline-ring"
            >
              <MoreHorizontal className="size-3" />
            </button>
          </div>
        </>
      )}
    </section>
  );
}
