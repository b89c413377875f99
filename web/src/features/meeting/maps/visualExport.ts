// The frame of a structured map's picture: the drawn nodes' bounds plus room for a margin, and
// the viewport that fits the map into it. A picture never shrinks the map below 0.1 or blows it
// up past 2, whatever the frame.
import { getViewportForBounds, type Rect, type Viewport } from "@xyflow/react";

export const PICTURE_EXTRA = 64;
export const PICTURE_MARGIN = 32;
export const PICTURE_MIN_ZOOM = 0.1;
export const PICTURE_MAX_ZOOM = 2;

export interface PictureFrame {
  width: number;
  height: number;
  viewport: Viewport;
}

/** The viewport that fits `bounds` into a `width` × `height` picture with the margin around it. */
export function fitPicture(bounds: Rect, width: number, height: number): Viewport {
  return getViewportForBounds(bounds, width, height, PICTURE_MIN_ZOOM, PICTURE_MAX_ZOOM, `${PICTURE_MARGIN}px`);
}

/**
 * The picture of a map whose nodes cover `bounds`; null when nothing is drawn. The bounds are
 * first widened to whole pixels, so that a node measured at a fraction of a pixel neither
 * clips nor shifts the map off its margin.
 */
export function pictureFrame(bounds: Rect): PictureFrame | null {
  if (![bounds.x, bounds.y, bounds.width, bounds.height].every(Number.isFinite) || bounds.width <= 0 || bounds.height <= 0) return null;
  const x = Math.floor(bounds.x);
  const y = Math.floor(bounds.y);
  const whole = { x, y, width: Math.ceil(bounds.x + bounds.width) - x, height: Math.ceil(bounds.y + bounds.height) - y };
  const width = whole.width + PICTURE_EXTRA;
  const height = whole.height + PICTURE_EXTRA;
  return { width, height, viewport: fitPicture(whole, width, height) };
}

/** An SVG document with a rectangle of `colour` under everything it draws. */
export function withBackground(svg: string, colour: string): string {
  const open = /^<svg\b[^>]*>/.exec(svg);
  if (!open) throw new Error("not an SVG document");
  const rect = `<rect x="0" y="0" width="100%" height="100%" fill="${colour.replace(/[&<>"]/g, (c) => `&#${c.charCodeAt(0)};`)}"/>`;
  return open[0] + rect + svg.slice(open[0].length);
}
