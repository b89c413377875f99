// Debounced saves of the draft's fields. A save still pending when its field goes away, when the
// recording is about to stop, or when the page itself goes (the window closed, the application
// quitting) is sent at once rather than dropped: the last words typed belong to the recording.

export const DRAFT_SAVE_DELAY_MS = 400;

const pending = new Set<() => Promise<void>>();

export interface DebouncedSave<T> {
  schedule(value: T): void;
  /** Sends a pending value now (nothing when none is pending); resolves when it is answered. */
  flush(): Promise<void>;
}

export function createDebouncedSave<T>(send: (value: T) => Promise<unknown>, onError: (error: unknown, value: T) => void, delay = DRAFT_SAVE_DELAY_MS): DebouncedSave<T> {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let value: T;
  const fire = (): Promise<void> => {
    if (timer === null) return Promise.resolve();
    clearTimeout(timer);
    timer = null;
    pending.delete(fire);
    const sent = value;
    return send(sent).then(
      () => undefined,
      (error: unknown) => onError(error, sent),
    );
  };
  return {
    schedule(next) {
      value = next;
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => void fire(), delay);
      pending.add(fire);
    },
    flush: fire,
  };
}

/**
 * Sends every pending draft save of this page at once and resolves when all are answered, so a
 * stop sent afterwards cannot overtake them.
 */
export function flushDraftSaves(): Promise<void> {
  return Promise.all([...pending].map((fire) => fire())).then(() => undefined);
}

const watched = new WeakSet<object>();

/**
 * Sends the pending saves when the page goes: "pagehide" as a browser ends a page, and
 * "beforeunload", which the desktop shell dispatches before it closes a window or quits. Once per
 * page (target).
 */
export function flushDraftSavesWhenLeaving(target: Pick<EventTarget, "addEventListener"> = window): void {
  if (watched.has(target)) return;
  watched.add(target);
  for (const type of ["pagehide", "beforeunload"] as const) target.addEventListener(type, () => void flushDraftSaves());
}
