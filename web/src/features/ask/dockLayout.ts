// The Ask dock's size, and which hand-over request a dock may take.
import type { Command } from "./commands";

export const DOCK_REST_HEIGHT = 56;
const NARROW_MAX_WIDTH = 767;
const PHONE_MAX_WIDTH = 600;

/**
 * The open dock's height. `scrollHeight` is the height of the screen's scroll area (null when it
 * is not known), `viewportHeight` the visible viewport's (smaller than the window while an
 * on-screen keyboard is up).
 */
export function dockOpenHeight({ scrollHeight, viewportHeight, windowWidth }: { scrollHeight: number | null; viewportHeight: number; windowWidth: number }): number {
  if (scrollHeight === null) return 320;
  if (windowWidth <= NARROW_MAX_WIDTH) return Math.round(Math.max(DOCK_REST_HEIGHT, Math.min(scrollHeight, viewportHeight) - 32));
  const base = scrollHeight - 16 < 320 ? scrollHeight - 16 : 320;
  return Math.round(Math.max(base, Math.min(scrollHeight * 0.7, 680)));
}

/** The dock's width in the space it may use. */
export function dockWidth({ available, open, windowWidth }: { available: number; open: boolean; windowWidth: number }): number {
  if (windowWidth <= PHONE_MAX_WIDTH) return Math.round(available);
  return Math.round(open ? Math.min(760, available) : Math.min(600, available * 0.9));
}

/** What another part of the page hands the meeting's dock: a playbook to run or a text to put in. */
export interface DockRequest {
  meetingId: string;
  command?: Command;
  theme?: string | null;
  text?: string;
  token: string;
  at: number;
}

export const DOCK_REQUEST_MAX_AGE_MS = 10_000;

/** Whether the meeting-scope dock of `meetingId` takes `request` now. */
export function takesRequest(request: DockRequest | null, meetingId: string | null, now: number): request is DockRequest {
  return request !== null && meetingId !== null && request.meetingId === meetingId && now - request.at <= DOCK_REQUEST_MAX_AGE_MS && now >= request.at - 1000;
}
