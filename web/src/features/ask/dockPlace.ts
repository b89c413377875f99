// Where the floating dock sits: centred on its screen's content column, 16 pixels above the
// bottom of the screen's scroll area, whatever the length of the content.
import { useLayoutEffect, useState, type RefObject } from "react";

export interface DockPlace {
  left: number;
  bottom: number;
  /** The width of the content column the dock floats over. */
  available: number;
}

export function useDockPlace(frameRef: RefObject<HTMLElement | null>, onMeasure?: () => void): DockPlace | null {
  const [place, setPlace] = useState<DockPlace | null>(null);
  useLayoutEffect(() => {
    const measure = () => {
      const frame = frameRef.current?.getBoundingClientRect();
      if (!frame) return;
      const area = document.getElementById("main-scroll")?.getBoundingClientRect();
      const next = { left: Math.round(frame.left + frame.width / 2), bottom: Math.round(area ? window.innerHeight - area.bottom + 16 : 16), available: Math.round(frame.width) };
      setPlace((p) => (p && p.left === next.left && p.bottom === next.bottom && p.available === next.available ? p : next));
      onMeasure?.();
    };
    measure();
    window.addEventListener("resize", measure);
    window.visualViewport?.addEventListener("resize", measure);
    const observer = new ResizeObserver(measure);
    if (frameRef.current) observer.observe(frameRef.current);
    const area = document.getElementById("main-scroll");
    if (area) observer.observe(area);
    return () => {
      window.removeEventListener("resize", measure);
      window.visualViewport?.removeEventListener("resize", measure);
      observer.disconnect();
    };
  }, [frameRef, onMeasure]);
  return place;
}
