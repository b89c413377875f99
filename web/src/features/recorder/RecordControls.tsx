import { useNavigate } from "@tanstack/react-router";
import { Pause, Play, Square } from "lucide-react";
import { useState } from "react";
import { Button, IconButton, cn } from "../../components/ui";
import { recorderBridge } from "../../lib/desktop";
import { useMeeting } from "../detection/store";
import { Elapsed } from "./Elapsed";
import { autoStopReasonText, countdownText } from "./format";
import { LevelMeter } from "./LevelMeter";
import { errorNotice, showNotice } from "../../lib/notices";
import { stopRecording, useRecorder } from "./store";

/** "Record": shown only while the recorder is idle. */
export function RecordButton({ variant = "topbar" }: { variant?: "topbar" | "page" }) {
  const idle = useRecorder((s) => s.status.state === "idle");
  const [starting, setStarting] = useState(false);
  const navigate = useNavigate();
  if (!idle && !starting) return null;
  const start = () => {
    setStarting(true);
    recorderBridge
      .start({})
      .then(() => navigate({ to: "/record" }))
      .catch((e) => errorNotice("Couldn't start recording", e))
      .finally(() => setStarting(false));
  };
  return (
    <Button variant={variant === "page" ? "primary" : "secondary"} size={variant === "page" ? "md" : "sm"} onClick={start} disabled={starting}>
      <span className="inline-block size-2 rounded-full bg-danger" aria-hidden />
      {starting ? "Starting…" : "Record"}
    </Button>
  );
}

/** The name of the call app when meeting detection started this recording. */
export function useMeetingAppName(): string | null {
  const byMeeting = useRecorder((s) => s.status.startedBy === "meeting");
  const name = useMeeting((s) => s.status?.app?.name ?? null);
  return byMeeting ? name : null;
}

/** Pause or resume, and stop: shared by the top-bar pill and the recording screen. */
export function PauseStopButtons({ size = "sm", onStop }: { size?: "sm" | "md"; onStop?: () => void }) {
  const paused = useRecorder((s) => s.status.state === "paused");
  const toggle = () => (paused ? recorderBridge.resume() : recorderBridge.pause()).catch((e) => errorNotice("Couldn't change the recording", e));
  const stop = () => {
    onStop?.();
    stopRecording().then(
      () =>
        showNotice({ id: "recorder-saving", kind: "success", title: "Saving your recording", text: "It uploads in the background; you can keep working." }),
      (e) => errorNotice("Couldn't stop recording", e),
    );
  };
  return (
    <>
      <IconButton size={size} label={paused ? "Resume recording" : "Pause recording"} icon={paused ? <Play /> : <Pause />} onClick={toggle} />
      <IconButton size={size} label="Stop recording" icon={<Square className="fill-current" />} onClick={stop} className="text-danger! hover:text-danger!" />
    </>
  );
}

export function RecordingPill() {
  const state = useRecorder((s) => s.status.state);
  const autoStop = useRecorder((s) => s.autoStop);
  const appName = useMeetingAppName();
  const navigate = useNavigate();
  if (state === "idle") return null;
  const name = state === "paused" ? "Recording paused" : appName ? `Taking notes · ${appName}` : "Recording";
  return (
    <div
      role="group"
      aria-label={name}
      className={cn(
        "inline-flex h-8 items-center gap-1 rounded-full border bg-panel pl-3 pr-1 text-[13px]",
        state === "recording" ? "border-danger/50" : "border-line-strong",
      )}
    >
      {autoStop ? (
        <>
          <span className="font-medium" title={autoStopReasonText(autoStop.reason)}>
            Still recording?
          </span>
          <span className="text-muted" style={{ fontVariantNumeric: "tabular-nums" }}>
            {countdownText(autoStop.secondsLeft)}
          </span>
          <Button size="sm" variant="ghost" onClick={() => void recorderBridge.keepRecording().catch((e) => errorNotice("Couldn't keep recording", e))}>
            Keep recording
          </Button>
        </>
      ) : (
        <button
          type="button"
          className="inline-flex items-center gap-2 rounded-full pr-1 hover:text-fg focus-visible:outline-2 focus-visible:outline-ring"
          onClick={() => void navigate({ to: "/record" })}
        >
          <span className={cn(state === "recording" ? "text-danger" : "text-muted")}>
            <LevelMeter full={14} min={0.2} />
          </span>
          <span className="font-medium">{state === "paused" ? "Paused" : "Recording"}</span>
          {appName && <span className="max-w-32 truncate text-muted">{appName}</span>}
          <Elapsed className="text-muted" />
        </button>
      )}
      <PauseStopButtons />
    </div>
  );
}

