// The one hand-over request to a meeting's Ask dock (from the "Create" menu or "Revise in Ask").
import { createStore } from "../../lib/storage";
import type { DockRequest } from "./dockLayout";

export const dockRequest = createStore<DockRequest | null>(
  () => null,
  () => {},
);

function token(): string {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  return [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
}

/** Hands the dock of `meetingId` a request; a newer one replaces any request still waiting. */
export function handToDock(request: Omit<DockRequest, "token" | "at">): void {
  dockRequest.set({ ...request, token: token(), at: Date.now() });
}
