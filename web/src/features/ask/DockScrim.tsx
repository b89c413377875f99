// The fade under the resting Ask bar: the content that scrolls beneath the bar fades out above
// it instead of running into its edge.
import { DOCK_REST_HEIGHT } from "./dockLayout";
import type { DockPlace } from "./dockPlace";

/** How far above the bar the content starts to fade. */
const FADE = 24;

export function DockScrim({ place }: { place: DockPlace | null }) {
  if (!place) return null;
  const below = place.bottom - 16;
  return (
    <div
      aria-hidden="true"
      className="pointer-events-none fixed z-10 -translate-x-1/2 bg-linear-to-t from-bg from-75% to-transparent"
      style={{ left: place.left, width: place.available, bottom: below, height: 16 + DOCK_REST_HEIGHT + FADE }}
    />
  );
}
