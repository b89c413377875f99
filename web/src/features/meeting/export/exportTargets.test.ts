import { describe, expect, it } from "vitest";
import type { Integration } from "../../../lib/api/readers";
import { actionItemsOutcome, exportChoices, exportOptions, summaryOutcome } from "./exportTargets";

const app = (toolkit: string, status = "connected") => ({ toolkit, status }) as unknown as Integration;

describe("export destinations", () => {
  it("offers only connected apps that take exports, grouped", () => {
    expect(exportChoices([app("linear"), app("slack"), app("notion", "disconnected"), app("google_calendar"), app("google_drive")])).toEqual([
      { group: "Summary", apps: ["slack", "google_drive"] },
      { group: "Action items", apps: ["linear"] },
    ]);
    expect(exportChoices([app("google_calendar")])).toEqual([]);
  });

  it.each([
    ["notion", "p1", { notion_parent_page_id: "p1" }],
    ["slack", "C1", { slack_channel_id: "C1" }],
    ["google_drive", "f1", { drive_folder_id: "f1" }],
    ["asana", "a1", { asana_project_id: "a1" }],
    ["linear", "t1", { linear_team_id: "t1" }],
    ["notion", null, {}],
  ] as const)("%s with %s", (target, destination, options) => {
    expect(exportOptions(target, destination)).toEqual(options);
  });
});

describe("export outcomes", () => {
  it.each([
    ["summary sent", summaryOutcome("notion", { success: true, external_url: "https://n/1", message: null }), "Summary exported to Notion.", "Open in Notion"],
    ["summary refused with a message", summaryOutcome("slack", { success: false, external_url: null, message: "Channel archived" }), "Channel archived", null],
    ["summary refused without one", summaryOutcome("slack", { success: false, external_url: null, message: " " }), "Export failed", null],
    ["one item", actionItemsOutcome("asana", { created: [{ title: "a", external_url: "https://a/1" }], failed: [] }), "Created 1 Asana item.", "Open in Asana"],
    [
      "some failed",
      actionItemsOutcome("linear", { created: [{ title: "a", external_url: null }, { title: "b", external_url: null }], failed: [{ title: "c", error: "x" }] }),
      "Created 2 Linear items; 1 failed.",
      null,
    ],
    ["none created", actionItemsOutcome("linear", { created: [], failed: [{ title: "c", error: "Team not found" }] }), "Team not found", null],
    ["nothing at all", actionItemsOutcome("linear", { created: [], failed: [] }), "No items were created", null],
  ])("%s", (_name, outcome, text, link) => {
    expect(outcome.text).toBe(text);
    expect(outcome.link?.label ?? null).toBe(link);
  });
});
