// The getting-started checklist: which steps a person sees, when each is done, and when the
// list shows, celebrates and retires.
import type { NotificationAccess } from "../../lib/desktop";
import type { GettingStarted } from "../../lib/storage";

export type StepId = "first-conversation" | "ask-tev" | "connect-apps" | "summary-template" | "first-call" | "auto-record" | "notifications";

export interface Step {
  id: StepId;
  title: string;
}

const BROWSER_STEPS: readonly Step[] = [
  { id: "first-conversation", title: "Upload your first conversation" },
  { id: "ask-tev", title: "Ask Tev a question" },
  { id: "connect-apps", title: "Connect your apps" },
  { id: "summary-template", title: "Pick your summary template" },
];

const DESKTOP_STEPS: readonly Step[] = [
  { id: "first-call", title: "Record your first call" },
  { id: "auto-record", title: "Record calls automatically" },
  { id: "notifications", title: "Enable notifications" },
  { id: "ask-tev", title: "Ask Tev a question" },
];

export function stepsFor(desktop: boolean): readonly Step[] {
  return desktop ? DESKTOP_STEPS : BROWSER_STEPS;
}

/** What the page knows of the person; undefined is not known yet. */
export interface Facts {
  meetings?: number;
  chats?: number;
  connectedApps?: number;
  autoRecord?: boolean;
  notificationAccess?: NotificationAccess;
  notesReadyAlerts?: boolean;
  visited: readonly string[];
}

/** Whether a step is done, or undefined while what decides it is not known. */
export function stepDone(id: StepId, facts: Facts): boolean | undefined {
  const atLeastOne = (n: number | undefined) => (n === undefined ? undefined : n > 0);
  switch (id) {
    case "first-conversation":
    case "first-call":
      return atLeastOne(facts.meetings);
    case "ask-tev":
      return atLeastOne(facts.chats);
    case "connect-apps":
      return atLeastOne(facts.connectedApps);
    case "summary-template":
      return facts.visited.includes(id);
    case "auto-record":
      return facts.autoRecord;
    case "notifications":
      // Without a permission to ask for, having gone through the step is all there is to do.
      if (facts.notificationAccess === undefined) return undefined;
      if (facts.notificationAccess === "unavailable") return facts.visited.includes(id);
      if (facts.notificationAccess !== "authorized") return false;
      return facts.notesReadyAlerts;
  }
}

/** Automatic recording counts as on when the mode or any app is "auto"; unknown until loaded. */
export function autoRecordOn(settings: { mode: string; appOverrides: Record<string, unknown> }, loaded: boolean): boolean | undefined {
  if (!loaded) return undefined;
  return settings.mode === "auto" || Object.values(settings.appOverrides).some((m) => m === "auto");
}

export interface ChecklistView {
  /** Shown in the rail. */
  visible: boolean;
  steps: Array<Step & { done: boolean }>;
  doneCount: number;
  /** The stored record to write, when it changes. */
  next: GettingStarted | null;
  /** Every step done for the first time while the list had been shown. */
  celebrate: boolean;
}

/**
 * The list stays hidden until every step's state is known and once it has been finished. When
 * all steps are done it finishes itself, celebrating only when the person had seen it.
 */
export function checklistView(desktop: boolean, facts: Facts, stored: GettingStarted): ChecklistView {
  const known = stepsFor(desktop).map((s) => ({ ...s, done: stepDone(s.id, facts) }));
  const steps = known.map((s) => ({ ...s, done: s.done === true }));
  const doneCount = steps.filter((s) => s.done).length;
  const hidden = { visible: false, steps, doneCount, next: null, celebrate: false };
  if (stored.finished || known.some((s) => s.done === undefined)) return hidden;
  if (doneCount === steps.length) {
    return { ...hidden, next: { ...stored, finished: true }, celebrate: stored.shown };
  }
  return { visible: true, steps, doneCount, next: stored.shown ? null : { ...stored, shown: true }, celebrate: false };
}
