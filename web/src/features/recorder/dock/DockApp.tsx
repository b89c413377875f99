// The dock page: a small always-on-top window that shows a meeting prompt, the "Taking notes"
// tile, the recording pill or the expanded panel. The window itself is transparent; only the
// card, capsule or panel drawn here is visible, right-aligned 16 px from the right edge and
// 12 px from the top. Every surface drawn here carries data-tev-drawn: the window shows, and
// takes clicks, only where those are, and a click anywhere else reaches the window underneath.
import { Check, ChevronDown, GripVertical, Maximize2, MoreHorizontal } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Button, IconButton, Menu, MenuItem, SegmentedControl, cn } from "../../../components/ui";
import { dockBridge, listen, recorderBridge } from "../../../lib/desktop";
import { AppMark, PromptTile } from "../../detection/PromptTile";
import { useMeeting, type MeetingPrompt } from "../../detection/store";
import { Attachments } from "../Attachments";
import { Elapsed } from "../Elapsed";
import { autoStopReasonText, countdownText } from "../format";
import { LevelMeter } from "../LevelMeter";
import { LinkedMeeting } from "../LinkedMeeting";
import { LiveTranscript } from "../LiveTranscript";
import { NotesField } from "../NotesField";
import { stopRecording, useRecorder } from "../store";
import { DOCK_SPRING, springEasing } from "./spring";

const TAKING_NOTES_SECONDS = 8;
const DISCARD_CONFIRM_MS = 3_000;

function reducedMotion(): boolean {
  return window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
}

const spring = springEasing(DOCK_SPRING);

/** Where every view sits in the window. */
const place = "absolute right-4 top-3";

function useSpringIn(key: string) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (reducedMotion() || !ref.current?.animate) return;
    ref.current.animate(
      [
        { transform: "translateY(-10px) scale(0.96)", opacity: 0 },
        { transform: "none", opacity: 1 },
      ],
      { duration: spring.durationMs, easing: spring.easing },
    );
  }, [key]);
  return ref;
}

/** The meeting prompt, arriving with the same spring as every other view. */
function SpringPromptTile({ prompt }: { prompt: MeetingPrompt }) {
  const ref = useSpringIn("prompt");
  return (
    <div ref={ref} className={place}>
      <PromptTile prompt={prompt} className="relative h-16 w-[380px] rounded-2xl" />
    </div>
  );
}

function TakingNotesTile({ appName }: { appName: string }) {
  const ref = useSpringIn("taking-notes");
  const stop = () => {
    stopRecording()
      .then(() => dockBridge.setExpanded(false))
      .catch(() => {});
  };
  return (
    <section
      ref={ref}
      aria-label={`Taking notes · ${appName}`}
      data-tev-drawn
      className={cn(place, "flex h-16 w-[380px] items-center gap-3 rounded-2xl border border-line bg-panel px-3 text-fg shadow-pop")}
    >
      <AppMark name={appName} />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-1.5 text-[13px] font-semibold">
          <span className="relative flex size-2">
            <span className="absolute inline-flex size-full animate-ping rounded-full bg-danger opacity-60 motion-reduce:animate-none" />
            <span className="relative inline-flex size-2 rounded-full bg-danger" />
          </span>
          Taking notes
        </div>
        <div className="truncate text-xs text-muted">{appName}</div>
      </div>
      <Button size="sm" variant="secondary" onClick={stop}>
        Stop
      </Button>
    </section>
  );
}

function PauseResume({ size = "sm" }: { size?: "sm" | "md" }) {
  const paused = useRecorder((s) => s.status.state === "paused");
  return (
    <IconButton
      size={size}
      tooltip={false}
      label={paused ? "Resume recording" : "Pause recording"}
      icon={paused ? <PlayIcon /> : <PauseIcon />}
      onClick={() => void (paused ? recorderBridge.resume() : recorderBridge.pause()).catch(() => {})}
    />
  );
}

function PauseIcon() {
  return (
    <svg viewBox="0 0 16 16" aria-hidden>
      <rect x="4" y="3" width="3" height="10" rx="1" fill="currentColor" />
      <rect x="9" y="3" width="3" height="10" rx="1" fill="currentColor" />
    </svg>
  );
}

function PlayIcon() {
  return (
    <svg viewBox="0 0 16 16" aria-hidden>
      <path d="M5 3.5v9l7.5-4.5z" fill="currentColor" />
    </svg>
  );
}

function StopButton({ onStop, size = "sm" }: { onStop: () => void; size?: "sm" | "md" }) {
  return (
    <IconButton
      size={size}
      tooltip={false}
      label="Stop recording"
      icon={
        <svg viewBox="0 0 16 16" aria-hidden>
          <rect x="3.5" y="3.5" width="9" height="9" rx="2" fill="currentColor" />
        </svg>
      }
      onClick={onStop}
      className="text-danger! hover:text-danger!"
    />
  );
}

function KeepRecording() {
  return (
    <Button size="sm" variant="secondary" onClick={() => void recorderBridge.keepRecording().catch(() => {})}>
      Keep recording
    </Button>
  );
}

function Pill({ saved, onStop, onExpand }: { saved: boolean; onStop: () => void; onExpand: () => void }) {
  const state = useRecorder((s) => s.status.state);
  const autoStop = useRecorder((s) => s.autoStop);
  const recording = state === "recording";
  return (
    <div
      role="group"
      aria-label="Recorder"
      data-tev-drawn
      className={cn(
        place,
        "flex h-11 w-[260px] items-center gap-1 rounded-full border bg-panel pl-1 pr-1.5 text-fg shadow-pop",
        recording && !saved ? "border-danger" : "border-line-strong",
      )}
    >
      <span data-tev-drag-region className="flex h-full w-5 shrink-0 cursor-grab items-center justify-center text-faint" aria-hidden>
        <GripVertical className="size-3.5" />
      </span>
      {saved ? (
        <div className="flex flex-1 items-center gap-2 text-[13px] font-medium" role="status">
          <Check className="size-4 text-success" /> Saved · uploading
        </div>
      ) : autoStop ? (
        <>
          <div className="min-w-0 flex-1 leading-tight" title={autoStopReasonText(autoStop.reason)}>
            <div className="text-[12px] font-semibold">Still recording?</div>
            <div className="text-[11px] text-muted" style={{ fontVariantNumeric: "tabular-nums" }}>
              {countdownText(autoStop.secondsLeft)}
            </div>
          </div>
          <KeepRecording />
        </>
      ) : (
        <>
          <span className={cn("px-1", recording ? "text-danger" : "text-faint")}>
            <LevelMeter full={16} min={0.25} />
          </span>
          <Elapsed className={cn("min-w-[44px] text-[13px]", recording ? "font-bold text-danger" : "text-muted")} />
          {/* Full height: a spacer only as tall as its (empty) content would catch no press. */}
          <div className="flex-1 self-stretch" data-tev-drag-region />
          <PauseResume />
          <StopButton onStop={onStop} />
          <IconButton size="sm" tooltip={false} label="Open notes and transcript" icon={<Maximize2 />} onClick={onExpand} />
        </>
      )}
    </div>
  );
}

function DockMenu({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const [confirming, setConfirming] = useState(false);
  useEffect(() => {
    if (!confirming) return;
    const timer = setTimeout(() => setConfirming(false), DISCARD_CONFIRM_MS);
    return () => clearTimeout(timer);
  }, [confirming]);
  return (
    <Menu
      open={open}
      onOpenChange={onOpenChange}
      label="More"
      trigger={<IconButton size="sm" tooltip={false} label="More" icon={<MoreHorizontal />} />}
    >
      <MenuItem onSelect={() => void dockBridge.openNote().catch(() => {})}>Open in Tev</MenuItem>
      <MenuItem onSelect={() => void dockBridge.hide().catch(() => {})}>Hide until next recording</MenuItem>
      <DiscardItem
        confirming={confirming}
        onFirst={() => setConfirming(true)}
        onSecond={() => {
          setConfirming(false);
          onOpenChange(false);
          void recorderBridge.discard().catch(() => {});
        }}
      />
    </Menu>
  );
}

function DiscardItem({ confirming, onFirst, onSecond }: { confirming: boolean; onFirst: () => void; onSecond: () => void }) {
  return (
    <MenuItem
      danger
      onSelect={(event?: Event) => {
        if (confirming) return onSecond();
        // The first click only arms the confirmation: the menu stays open for the second.
        event?.preventDefault();
        onFirst();
      }}
    >
      {confirming ? "Click again to discard" : "Discard recording"}
    </MenuItem>
  );
}

function Panel({ onStop, onCollapse, menuOpen, setMenuOpen }: { onStop: () => void; onCollapse: () => void; menuOpen: boolean; setMenuOpen: (o: boolean) => void }) {
  const [view, setView] = useState<"notes" | "transcript">("notes");
  const autoStop = useRecorder((s) => s.autoStop);
  const recording = useRecorder((s) => s.status.state === "recording");
  const ref = useSpringIn("panel");
  return (
    <section
      ref={ref}
      aria-label="Recorder panel"
      data-tev-drawn
      className={cn(place, "flex h-[430px] w-[560px] flex-col overflow-hidden rounded-[28px] border border-line bg-panel text-fg shadow-pop")}
    >
      <header data-tev-drag-region className="flex h-14 shrink-0 items-center gap-1.5 border-b border-line px-4">
        <SegmentedControl
          label="Recorder view"
          value={view}
          onChange={setView}
          segments={[
            { value: "notes", label: "Notes" },
            { value: "transcript", label: "Transcript" },
          ]}
        />
        <div className="flex-1 self-stretch" data-tev-drag-region />
        <span className={recording ? "text-danger" : "text-faint"}>
          <LevelMeter full={16} min={0.25} />
        </span>
        <Elapsed className="mr-1 text-[13px] font-semibold" />
        <PauseResume />
        <StopButton onStop={onStop} />
        <DockMenu open={menuOpen} onOpenChange={setMenuOpen} />
        <IconButton size="sm" tooltip={false} label="Collapse" icon={<ChevronDown />} onClick={onCollapse} />
      </header>
      {autoStop && (
        <div role="alert" className="flex items-center gap-3 border-b border-line bg-warning-soft px-4 py-2 text-[13px]">
          <div className="min-w-0 flex-1">
            <span className="font-semibold">Still recording?</span> <span className="text-muted">{autoStopReasonText(autoStop.reason)}</span>{" "}
            <span className="whitespace-nowrap" style={{ fontVariantNumeric: "tabular-nums" }}>
              {countdownText(autoStop.secondsLeft)}.
            </span>
          </div>
          <KeepRecording />
        </div>
      )}
      <div className="min-h-0 flex-1 overflow-auto p-4">
        {view === "notes" ? (
          <div className="flex h-full flex-col gap-3">
            <NotesField placeholder="Write notes…" className="min-h-0 flex-1" />
            <div className="grid gap-3 rounded-2xl border border-line bg-sunken p-3">
              <LinkedMeeting />
              <Attachments />
            </div>
          </div>
        ) : (
          <LiveTranscript compact />
        )}
      </div>
    </section>
  );
}

export function DockApp() {
  const state = useRecorder((s) => s.status.state);
  const byMeeting = useRecorder((s) => s.status.startedBy === "meeting");
  const early = useRecorder((s) => s.status.elapsedSeconds < TAKING_NOTES_SECONDS);
  const appName = useMeeting((s) => s.status?.app?.name ?? null);
  const prompt = useMeeting((s) => s.status?.prompt ?? null);
  const [expanded, setExpanded] = useState(false);
  const [stopAsked, setStopAsked] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);

  const takingNotes = byMeeting && state !== "idle" && early && appName !== null;
  const wasTakingNotes = useRef(takingNotes);
  useEffect(() => {
    if (wasTakingNotes.current && !takingNotes) void dockBridge.setExpanded(false).catch(() => {});
    wasTakingNotes.current = takingNotes;
  }, [takingNotes]);

  // A new recording forgets the stop asked for the last one.
  useEffect(() => {
    if (state !== "idle") setStopAsked(false);
  }, [state]);

  useEffect(() => {
    let remove: (() => void) | null = null;
    let gone = false;
    void listen<unknown>("dock://expanded", (payload) => setExpanded(payload === true)).then(
      (r) => (gone ? r() : (remove = r)),
      () => {},
    );
    return () => {
      gone = true;
      remove?.();
    };
  }, []);

  const expand = useCallback(() => {
    void dockBridge
      .setExpanded(true)
      .catch(() => {})
      .then(() => setExpanded(true));
  }, []);

  const collapse = useCallback(() => {
    setMenuOpen(false);
    setExpanded(false);
    // The window shrinks once the panel has gone, so it never clips the animation.
    if (reducedMotion()) void dockBridge.setExpanded(false).catch(() => {});
    else setTimeout(() => void dockBridge.setExpanded(false).catch(() => {}), Math.min(spring.durationMs, 400));
  }, []);

  const stop = useCallback(() => {
    setMenuOpen(false);
    setStopAsked(true);
    setExpanded(false);
    stopRecording()
      .then(() => dockBridge.setExpanded(false).catch(() => {}))
      .catch(() => setStopAsked(false));
  }, []);

  useEffect(() => {
    if (!expanded) return;
    const onKey = (e: KeyboardEvent) => {
      // An Escape that closed the menu (which marks it handled) leaves the panel open.
      if (e.key === "Escape" && !e.defaultPrevented && !menuOpen) collapse();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [expanded, menuOpen, collapse]);

  const view = useMemo(() => {
    if (state === "idle" && prompt) return "prompt";
    if (takingNotes) return "taking-notes";
    if (state !== "idle" || stopAsked) return expanded && state !== "idle" ? "panel" : "pill";
    return "none";
  }, [state, prompt, takingNotes, stopAsked, expanded]);

  return (
    <div className="relative h-full w-full" data-dock-view={view}>
      {view === "prompt" && prompt && <SpringPromptTile prompt={prompt} />}
      {view === "taking-notes" && appName && <TakingNotesTile appName={appName} />}
      {view === "pill" && <Pill saved={stopAsked && state === "idle"} onStop={stop} onExpand={expand} />}
      {view === "panel" && <Panel onStop={stop} onCollapse={collapse} menuOpen={menuOpen} setMenuOpen={setMenuOpen} />}
    </div>
  );
}
