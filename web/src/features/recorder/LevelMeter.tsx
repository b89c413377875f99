import { cn } from "../../components/ui";
import { barHeights, meterLevel } from "./format";
import { useRecorder } from "./store";

/**
 * Three bars following the louder of the two inputs. Only this element follows the 100 ms ticks.
 * `full` is the bar height in pixels; `min` the share a bar keeps when silent.
 */
export function LevelMeter({ full, min, className, barClassName }: { full: number; min: number; className?: string; barClassName?: string }) {
  const recording = useRecorder((s) => s.status.state === "recording");
  const heights = useRecorder(
    (s) => barHeights(meterLevel(Math.max(s.micDb, s.systemDb)), full, min, s.status.state === "recording").join(","),
  );
  return (
    <span aria-hidden className={cn("inline-flex items-center gap-[2px]", className)} style={{ height: full }} data-recording={recording || undefined}>
      {heights.split(",").map((h, i) => (
        <span key={i} className={cn("w-[3px] rounded-full bg-current transition-[height] duration-100 motion-reduce:transition-none", barClassName)} style={{ height: Number(h) }} />
      ))}
    </span>
  );
}
