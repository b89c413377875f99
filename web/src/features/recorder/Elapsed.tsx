import { formatElapsed } from "./format";
import { useRecorder } from "./store";

/** The elapsed time, re-rendered once a second rather than on every tick. */
export function Elapsed({ className }: { className?: string }) {
  const seconds = useRecorder((s) => Math.max(0, Math.floor(s.status.elapsedSeconds)));
  return (
    <span className={className} data-testid="recorder-elapsed" style={{ fontVariantNumeric: "tabular-nums" }}>
      {formatElapsed(seconds)}
    </span>
  );
}
