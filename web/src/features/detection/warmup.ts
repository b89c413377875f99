// The one-time warm-up recording before automatic recording is first switched on: a short
// "Permission check" recording that makes the desktop set up capture of both sources once, and
// is then thrown away. A throw-away the shell refuses is tried once more and then done by stopping
// the recording and discarding it by its id, so a test recording is never left behind as a real
// one; the capture was set up either way, so the warm-up counts as done.
import { RecorderError } from "../../lib/desktop";

export const WARMUP_MS = 2_500;

export interface WarmupDeps {
  recorderIdle(): boolean;
  primed(): boolean;
  markPrimed(): void;
  start(options: Record<string, unknown>): Promise<unknown>;
  discard(): Promise<unknown>;
  stop(): Promise<unknown>;
  resolveDiscard(sessionId: string): Promise<unknown>;
  /** The id of the warm-up's recording, once the shell has told the page. */
  sessionId(startAnswer: unknown): Promise<string | null>;
  sleep(ms: number): Promise<void>;
}

/**
 * Runs the warm-up when it is due. Resolves when the settings patch may be saved; rejects with
 * the start's failure (then the patch is not saved).
 */
export async function runWarmup(deps: WarmupDeps): Promise<void> {
  if (!deps.recorderIdle() || deps.primed()) return;
  let answer: unknown;
  try {
    answer = await deps.start({ title: "Permission check", captureSystem: true });
  } catch (error) {
    // A recording of the person's own runs: leave it alone, save the settings, try next time.
    if (error instanceof RecorderError && error.code === "already_recording") return;
    throw error;
  }
  await deps.sleep(WARMUP_MS);
  for (let attempt = 0; attempt < 2; attempt++) {
    try {
      await deps.discard();
      deps.markPrimed();
      return;
    } catch {
      // Tried once more below, then the recording is stopped and thrown away by its id.
    }
  }
  const id = await deps.sessionId(answer).catch(() => null);
  await deps.stop().catch(() => {});
  if (id) await deps.resolveDiscard(id).catch(() => {});
  deps.markPrimed();
}
