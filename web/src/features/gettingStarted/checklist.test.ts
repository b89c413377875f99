import { describe, expect, it } from "vitest";
import type { GettingStarted } from "../../lib/storage";
import { autoRecordOn, checklistView, stepDone, stepsFor, type Facts, type StepId } from "./checklist";

const FRESH: GettingStarted = { expanded: true, shown: false, finished: false, visited: [] };
const known: Facts = { meetings: 0, chats: 0, connectedApps: 0, autoRecord: false, notificationAccess: "undetermined", notesReadyAlerts: false, visited: [] };

describe("steps", () => {
  it("offers the browser and desktop steps in order", () => {
    expect(stepsFor(false).map((s) => s.id)).toEqual(["first-conversation", "ask-tev", "connect-apps", "summary-template"]);
    expect(stepsFor(true).map((s) => s.title)).toEqual(["Record your first call", "Record calls automatically", "Enable notifications", "Ask Tev a question"]);
  });

  it.each<[string, StepId, Partial<Facts>, boolean | undefined]>([
    ["a first conversation", "first-conversation", { meetings: 1 }, true],
    ["no conversation yet", "first-call", { meetings: 0 }, false],
    ["conversations still loading", "first-call", { meetings: undefined }, undefined],
    ["one chat", "ask-tev", { chats: 1 }, true],
    ["chats unknown", "ask-tev", { chats: undefined }, undefined],
    ["a connected app", "connect-apps", { connectedApps: 2 }, true],
    ["summary settings visited", "summary-template", { visited: ["summary-template"] }, true],
    ["summary settings never visited", "summary-template", {}, false],
    ["automatic recording on", "auto-record", { autoRecord: true }, true],
    ["detection settings not loaded", "auto-record", { autoRecord: undefined }, undefined],
    ["allowed, alerts on", "notifications", { notificationAccess: "authorized", notesReadyAlerts: true }, true],
    ["allowed, alerts off", "notifications", { notificationAccess: "authorized", notesReadyAlerts: false }, false],
    ["allowed, alerts unknown", "notifications", { notificationAccess: "authorized", notesReadyAlerts: undefined }, undefined],
    ["refused, alerts on", "notifications", { notificationAccess: "denied", notesReadyAlerts: true }, false],
    ["not asked yet", "notifications", { notificationAccess: "undetermined", notesReadyAlerts: undefined }, false],
    ["no permission offered, step visited", "notifications", { notificationAccess: "unavailable", visited: ["notifications"] }, true],
    ["no permission offered, not visited", "notifications", { notificationAccess: "unavailable" }, false],
    ["access not read yet", "notifications", { notificationAccess: undefined }, undefined],
  ])("%s", (_name, id, facts, done) => {
    expect(stepDone(id, { ...known, ...facts })).toBe(done);
  });

  it.each([
    [{ mode: "auto", appOverrides: {} }, true, true],
    [{ mode: "ask", appOverrides: { "us.zoom.xos": "auto" } }, true, true],
    [{ mode: "ask", appOverrides: { "us.zoom.xos": "off" } }, true, false],
    [{ mode: "auto", appOverrides: {} }, false, undefined],
  ])("automatic recording of %j (loaded %s) reads %s", (settings, loaded, on) => {
    expect(autoRecordOn(settings, loaded)).toBe(on);
  });
});

describe("the list's life", () => {
  const allDone: Facts = { ...known, meetings: 3, chats: 1, autoRecord: true, notificationAccess: "authorized", notesReadyAlerts: true };

  it.each<[string, boolean, Facts, GettingStarted, { visible: boolean; celebrate: boolean; next: Partial<GettingStarted> | null }]>([
    ["hidden while a step is unknown", true, { ...known, chats: undefined }, FRESH, { visible: false, celebrate: false, next: null }],
    ["shown, and remembered as shown", true, known, FRESH, { visible: true, celebrate: false, next: { shown: true, finished: false } }],
    ["shown again without a write", true, known, { ...FRESH, shown: true }, { visible: true, celebrate: false, next: null }],
    ["all done after being shown: celebrates and finishes", true, allDone, { ...FRESH, shown: true }, { visible: false, celebrate: true, next: { finished: true } }],
    ["all done without being shown: finishes quietly", true, allDone, FRESH, { visible: false, celebrate: false, next: { finished: true, shown: false } }],
    ["finished stays hidden even with steps undone", false, known, { ...FRESH, shown: true, finished: true }, { visible: false, celebrate: false, next: null }],
  ])("%s", (_name, desktop, facts, stored, expected) => {
    const view = checklistView(desktop, facts, stored);
    expect({ visible: view.visible, celebrate: view.celebrate }).toEqual({ visible: expected.visible, celebrate: expected.celebrate });
    if (expected.next === null) expect(view.next).toBeNull();
    else expect(view.next).toMatchObject(expected.next);
  });

  it("counts the done steps of a browser list", () => {
    const view = checklistView(false, { ...known, meetings: 1, visited: ["summary-template"] }, FRESH);
    expect(view.doneCount).toBe(2);
    expect(view.steps.filter((s) => s.done).map((s) => s.id)).toEqual(["first-conversation", "summary-template"]);
  });
});
