import { startTransition, useCallback, useEffect, useState, useSyncExternalStore } from "react";
import type { Store } from "../lib/storage";

/** The current value of a storage store; re-renders when it changes. */
export function useStore<T>(store: Store<T>): T {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}

/** Whether a media query matches, following changes. */
export function useMediaQuery(query: string): boolean {
  const subscribe = useCallback(
    (notify: () => void) => {
      const list = window.matchMedia(query);
      list.addEventListener("change", notify);
      return () => list.removeEventListener("change", notify);
    },
    [query],
  );
  return useSyncExternalStore(
    subscribe,
    () => window.matchMedia(query).matches,
    () => false,
  );
}

/** Windows at least this wide dock the navigation rail. */
export const RAIL_DOCK_WIDTH = 960;
/** Windows at least this wide dock the right-hand panel. */
export const PANEL_DOCK_WIDTH = 1280;

export function useWideWindow(min: number): boolean {
  return useMediaQuery(`(min-width: ${min}px)`);
}

/** A value that follows `value` once it has stayed unchanged for `ms`. */
export function useDebounced<T>(value: T, ms: number): T {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(value), ms);
    return () => clearTimeout(timer);
  }, [value, ms]);
  return settled;
}

/** A clock that advances every `ms` and whenever the page becomes visible. */
export function useNow(ms = 60_000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const tick = () => setNow(Date.now());
    const timer = setInterval(tick, ms);
    const onVisible = () => {
      if (document.visibilityState === "visible") tick();
    };
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [ms]);
  return now;
}

/**
 * Runs `then` once the frame that shows the current DOM has been painted: the second animation
 * frame from now starts only after the first one is on screen, and the work waits for a task of
 * its own after it. Answers a function that cancels it.
 */
export function afterPaint(then: () => void): () => void {
  let frame: number | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const queue = () => {
    frame = undefined;
    timer = setTimeout(then, 0);
  };
  if (typeof requestAnimationFrame === "function") {
    frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(queue);
    });
  } else {
    queue();
  }
  return () => {
    if (frame !== undefined) cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

/**
 * False in the first frame of the component, true once that frame is painted: what the first
 * frame can do without renders then, at low priority, so it does not hold the frame back.
 */
export function useAfterPaint(): boolean {
  const [painted, setPainted] = useState(false);
  useEffect(() => afterPaint(() => startTransition(() => setPainted(true))), []);
  return painted;
}
