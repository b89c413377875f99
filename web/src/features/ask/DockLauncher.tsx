// Where a screen shows the Ask dock. The lists and the recap show a light bar first and load the
// chat only when the person turns to it, so those screens never load the chat's code on their own.
import { lazy, Suspense, useRef, useState } from "react";
import { cn } from "../../components/ui";
import { dockWidth } from "./dockLayout";
import { useDockPlace } from "./dockPlace";
import { DockScrim } from "./DockScrim";

const AskDock = lazy(() => import("./AskDock"));

export function AskDockSlot({ scope, meetingId = null, eager = false }: { scope: "global" | "meeting"; meetingId?: string | null; eager?: boolean }) {
  const [wanted, setWanted] = useState<{ text: string } | null>(eager ? { text: "" } : null);
  const bar = <RestingBar onWanted={(text) => setWanted({ text })} />;
  if (!wanted) return bar;
  return (
    <Suspense fallback={bar}>
      <AskDock scope={scope} meetingId={meetingId} startOpen={!eager} initialText={wanted.text} />
    </Suspense>
  );
}

/** The dock at rest, before its code has loaded: focusing it loads the dock, which opens. */
function RestingBar({ onWanted }: { onWanted: (text: string) => void }) {
  const frameRef = useRef<HTMLDivElement | null>(null);
  const place = useDockPlace(frameRef);
  const width = place ? dockWidth({ available: place.available, open: false, windowWidth: window.innerWidth }) : 0;
  return (
    <div ref={frameRef} className="mt-6 h-14">
      <DockScrim place={place} />
      <div
        className={cn("fixed z-20 h-14 -translate-x-1/2 rounded-2xl border border-line-strong bg-panel shadow-sm", !place && "invisible")}
        style={{ width, left: place?.left ?? 0, bottom: place?.bottom ?? 16 }}
      >
        <textarea
          rows={1}
          aria-label="Ask Tev"
          placeholder="Ask Tev anything"
          className="block h-full w-full resize-none rounded-2xl border-0 bg-transparent px-3.5 py-4 text-sm text-fg placeholder:text-faint focus:outline-none"
          onFocus={(e) => onWanted(e.currentTarget.value)}
          onChange={(e) => onWanted(e.currentTarget.value)}
        />
      </div>
    </div>
  );
}
