// The updater status of the main window: the shell's events, with one initial ask.
import { useSyncExternalStore } from "react";
import { listen, updaterBridge } from "../../lib/desktop";
import { NO_UPDATE, normaliseUpdateStatus, type UpdateStatus } from "./status";

let status: UpdateStatus = NO_UPDATE;
let dismissedKey: string | null = null;
const listeners = new Set<() => void>();
const notify = () => listeners.forEach((l) => l());

export interface UpdaterSnapshot {
  status: UpdateStatus;
  dismissedKey: string | null;
}
let snapshot: UpdaterSnapshot = { status, dismissedKey };

function set(next: Partial<UpdaterSnapshot>) {
  snapshot = { ...snapshot, ...next };
  status = snapshot.status;
  dismissedKey = snapshot.dismissedKey;
  notify();
}

export function useUpdater(): UpdaterSnapshot {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => snapshot,
  );
}

/** Remembers the key "Not now" was pressed for (until reload). */
export function dismissUpdate(key: string): void {
  set({ dismissedKey: key });
}

let started = false;

export function startUpdater(): void {
  if (started) return;
  started = true;
  let heard = false;
  void listen("updater://status", (payload) => {
    heard = true;
    set({ status: normaliseUpdateStatus(payload) });
  })
    .catch(() => {})
    .then(() => updaterBridge.status())
    .then((answer) => {
      if (!heard) set({ status: normaliseUpdateStatus(answer) });
    })
    .catch(() => {});
}
