import { Link } from "@tanstack/react-router";
import { ChevronRight } from "lucide-react";
import { cn } from "../../components/ui";
import { Elapsed } from "./Elapsed";
import { recordingCardText } from "./format";
import { useMeetingAppName } from "./RecordControls";
import { useRecorder } from "./store";

function startTime(iso: string | null): string {
  const date = iso ? new Date(iso) : null;
  if (!date || Number.isNaN(date.getTime())) return "";
  return date.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
}

/** While a recording runs: what it is, how long it has run, and the way back to its screen. */
export function RecordingCard() {
  const state = useRecorder((s) => s.status.state);
  const title = useRecorder((s) => s.draft?.title ?? s.status.title);
  const startedAt = useRecorder((s) => s.draft?.startedAt ?? null);
  const appName = useMeetingAppName();
  if (state === "idle") return null;
  const text = recordingCardText({ state, title, appName });
  const started = startTime(startedAt);
  return (
    <Link
      to="/record"
      className="mb-4 flex items-center gap-3 rounded-[12px] border border-line bg-panel px-4 py-3 transition-colors duration-150 hover:border-line-strong hover:bg-hover focus-visible:outline-2 focus-visible:outline-ring"
    >
      <span className="relative flex size-2.5 shrink-0" aria-hidden="true">
        {state === "recording" && <span className="absolute inline-flex size-full animate-ping rounded-full bg-danger opacity-60 motion-reduce:animate-none" />}
        <span className={cn("relative inline-flex size-2.5 rounded-full", state === "recording" ? "bg-danger" : "bg-faint")} />
      </span>
      <span className="grid min-w-0 flex-1">
        <span className="truncate text-sm font-medium text-fg">{text.title}</span>
        <span className="truncate text-xs text-muted">
          <span className={cn(state === "recording" && "text-danger")}>{text.state}</span>
          {" · "}
          <Elapsed />
          {started && ` · Started ${started}`}
        </span>
      </span>
      <ChevronRight className="size-4 shrink-0 text-faint" aria-hidden="true" />
    </Link>
  );
}
