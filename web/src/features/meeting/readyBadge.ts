// The end of processing while the page is open: everything is read again, and a meeting that ends
// ready shows "Ready" for a few seconds.
import { useEffect, useRef, useState } from "react";
import type { PageState } from "./pageState";

export const READY_BADGE_MS = 5_000;

/** Calls `onEnd` when the meeting stops being worked on; true while "Ready" is to be shown. */
export function useProcessingEnd(working: boolean, kind: PageState["kind"] | undefined, onEnd: () => void): boolean {
  const [justReady, setJustReady] = useState(false);
  const wasWorking = useRef(working);
  useEffect(() => {
    if (wasWorking.current && !working) {
      onEnd();
      if (kind === "ready") setJustReady(true);
    }
    wasWorking.current = working;
  }, [working, kind, onEnd]);
  // The badge's own timer: a change of the state meanwhile must not cancel it and leave "Ready"
  // for good.
  useEffect(() => {
    if (!justReady) return;
    const timer = setTimeout(() => setJustReady(false), READY_BADGE_MS);
    return () => clearTimeout(timer);
  }, [justReady]);
  return justReady;
}
