import { useEffect, useMemo, useRef } from "react";
import { cn } from "../../components/ui";
import { useRecorder } from "./store";
import { groupTranscript } from "./transcript";

function Placeholder({ title, text }: { title: string; text: string }) {
  return (
    <div className="flex flex-col items-center justify-center px-6 py-10 text-center">
      <div className="text-sm font-medium">{title}</div>
      <p className="mt-1 max-w-sm text-[13px] text-muted">{text}</p>
    </div>
  );
}

export function LiveTranscript({ compact = false, className }: { compact?: boolean; className?: string }) {
  const live = useRecorder((s) => s.live);
  const items = useRecorder((s) => s.transcript);
  const paused = useRecorder((s) => s.status.state === "paused");
  const groups = useMemo(() => groupTranscript(items), [items]);
  const end = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (groups.length === 0) return;
    const reduce = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches;
    end.current?.scrollIntoView?.({ behavior: reduce ? "auto" : "smooth", block: "end" });
  }, [groups]);

  if (live && (live.code === "unavailable" || live.code === "error")) {
    // The shell's own message names this computer's settings; our fallback says the same.
    const message = live.message && live.message !== "" ? live.message : "Live transcription isn't available on this computer.";
    return <Placeholder title="No live transcript" text={`${message} Your full transcript is made after you stop.`} />;
  }
  if (live && live.code === "downloading") {
    const progress = live.progress !== null ? ` (${Math.round(live.progress * 100)}%)` : "";
    return <Placeholder title="Getting live transcript ready…" text={`Downloading the speech model${progress}. Recording has already started.`} />;
  }
  if (groups.length === 0) {
    return paused ? (
      <Placeholder title="Paused" text="Resume to keep transcribing." />
    ) : (
      <Placeholder title="Transcript on…" text="Try saying “Hello Tev”." />
    );
  }
  return (
    <div className={cn("grid gap-3", compact ? "text-[13px]" : "text-sm", className)} aria-live="polite" aria-relevant="additions text" data-testid="live-transcript">
      {groups.map((g) => (
        <div key={g.key} className={cn(g.partial && "opacity-60")}>
          <div className="mb-0.5 text-xs font-medium text-muted">{g.speaker}</div>
          <p className="m-0 leading-relaxed">{g.text}</p>
        </div>
      ))}
      <div ref={end} />
    </div>
  );
}
