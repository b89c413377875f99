import { describe, expect, it } from "vitest";
import { filterSettings, SETTINGS_GROUPS } from "./settingsNav";

const labels = (filter: string, desktop = true) =>
  filterSettings(SETTINGS_GROUPS, filter, desktop).flatMap((g) => g.entries.map((e) => e.label));

describe("settings filter", () => {
  it.each([
    { filter: "", desktop: true, want: ["General", "Profile", "Summary", "Recording", "Templates", "Storage", "Connections", "Support", "Developers"] },
    { filter: "", desktop: false, want: ["General", "Profile", "Summary", "Templates", "Storage", "Connections", "Support", "Developers"] },
    { filter: "  DARK ", desktop: true, want: ["General"] },
    { filter: "audio", desktop: true, want: ["Recording", "Storage"] },
    { filter: "audio", desktop: false, want: ["Storage"] },
    { filter: "sign out", desktop: true, want: ["Profile"] },
    { filter: "templ", desktop: true, want: ["Templates"] },
    { filter: "nothing like it", desktop: true, want: [] },
  ])("$filter (desktop $desktop)", ({ filter, desktop, want }) => {
    expect(labels(filter, desktop)).toEqual(want);
  });

  it("drops groups left empty", () => {
    expect(filterSettings(SETTINGS_GROUPS, "slack", true).map((g) => g.label)).toEqual(["Integrations"]);
  });
});
