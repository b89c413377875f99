// Saving the notes while the person types: a change restarts a short timer; one save runs at a
// time, and what changed meanwhile is saved by the same run right after. Typing never waits.

export type SaveStatus =
  | { kind: "idle" }
  | { kind: "saving" }
  | { kind: "saved" }
  | { kind: "empty" }
  | { kind: "error"; message: string };

/**
 * What a save asked for now came to: the service holds the text ("saved", also when nothing was
 * pending), the text was empty and is not saved ("empty"), or the save failed and the text is
 * still only on this screen ("failed"). Whatever would take the text off the screen goes on only
 * when it is not "failed".
 */
export type FlushResult = "saved" | "empty" | "failed";

export const SAVE_DELAY_MS = 1_200;
export const EMPTY_TEXT = "Notes can’t be empty, so this isn’t saved.";

export interface AutosaveOptions {
  /** Saves the text (already trimmed and not empty). */
  save(text: string): Promise<void>;
  onStatus(status: SaveStatus): void;
  errorText(error: unknown): string;
  delayMs?: number;
}

export class Autosave {
  private latest = "";
  private dirty = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private running: Promise<FlushResult> | null = null;
  private status: SaveStatus = { kind: "idle" };

  constructor(private readonly options: AutosaveOptions) {}

  get isDirty(): boolean {
    return this.dirty;
  }

  get isSaving(): boolean {
    return this.running !== null;
  }

  /** The text as last changed or reset. */
  get text(): string {
    return this.latest;
  }

  private setStatus(status: SaveStatus) {
    this.status = status;
    this.options.onStatus(status);
  }

  /** A change of the text: marks it dirty and restarts the timer. */
  change(text: string) {
    this.latest = text;
    this.dirty = true;
    if (this.status.kind !== "saving") this.setStatus({ kind: "saving" });
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.flush();
    }, this.options.delayMs ?? SAVE_DELAY_MS);
  }

  /**
   * Saves now (focus lost, Control-S, leaving): resolves once the text as it stands now is saved or
   * a save failed, and says which. A change made after this call waits for its own timer.
   */
  flush(): Promise<FlushResult> {
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    if (this.running !== null) return this.running;
    if (!this.dirty) return Promise.resolve("saved");
    this.running = this.run().finally(() => {
      this.running = null;
    });
    return this.running;
  }

  private async run(): Promise<FlushResult> {
    while (this.dirty) {
      const text = this.latest.trim();
      this.dirty = false;
      if (text === "") {
        this.setStatus({ kind: "empty" });
        return "empty";
      }
      this.setStatus({ kind: "saving" });
      try {
        await this.options.save(text);
      } catch (error) {
        // The text stays dirty, unless a newer change already replaced it.
        this.dirty = true;
        this.setStatus({ kind: "error", message: this.options.errorText(error) });
        return "failed";
      }
      // A change made during the save restarted the timer: the person is still typing, and
      // saving each time an answer comes would send a save after every other keystroke. The
      // timer (or a flush, which stops it) saves the text once the typing pauses.
      if (this.timer !== null) return "saved";
    }
    this.setStatus({ kind: "saved" });
    return "saved";
  }

  /** Forgets pending changes (another version was loaded). */
  reset(text: string) {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.latest = text;
    this.dirty = false;
    this.setStatus({ kind: "idle" });
  }

  dispose() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

export function statusText(status: SaveStatus): string | null {
  switch (status.kind) {
    case "saving":
      return "Saving…";
    case "saved":
      return "Saved";
    case "empty":
      return EMPTY_TEXT;
    case "error":
      return status.message;
    default:
      return null;
  }
}
