import { describe, expect, it } from "vitest";
import {
  automaticIsOn,
  CALL_APP_CATALOG,
  DEFAULT_MEETING_SETTINGS,
  entryChoice,
  entryPatch,
  needsConfirmation,
  readMeetingSettings,
} from "./catalog";

const teams = CALL_APP_CATALOG.find((e) => e.key === "teams")!;

describe("catalog entries", () => {
  it.each([
    [{}, "none"],
    [{ "us.zoom.xos": "off" }, "none"],
    [{ "com.microsoft.teams": "off" }, "off"],
    [{ "com.microsoft.teams": "auto", "com.microsoft.teams2": "auto" }, "auto"],
    [{ "com.microsoft.teams": "auto", "com.microsoft.teams2": "off" }, "mixed"],
  ] as const)("overrides %o read as %s", (overrides, choice) => {
    expect(entryChoice(teams, overrides)).toBe(choice);
  });

  it("writes every id of an entry, null for the global mode", () => {
    expect(entryPatch(teams, "auto")).toEqual({ "com.microsoft.teams": "auto", "com.microsoft.teams2": "auto" });
    expect(entryPatch(teams, null)).toEqual({ "com.microsoft.teams": null, "com.microsoft.teams2": null });
  });

  it.each([
    [{ mode: "auto" }, true],
    [{ mode: "ask" }, false],
    [{ appOverrides: { "us.zoom.xos": "auto" } }, true],
    [{ appOverrides: { "us.zoom.xos": null } }, false],
    [{ endGraceMinutes: 5 }, false],
  ] as const)("patch %o asks for confirmation: %s", (patch, wanted) => {
    expect(needsConfirmation(patch)).toBe(wanted);
  });

  it("counts automatic recording as on for the mode or any override", () => {
    expect(automaticIsOn(DEFAULT_MEETING_SETTINGS)).toBe(false);
    expect(automaticIsOn({ ...DEFAULT_MEETING_SETTINGS, appOverrides: { "us.zoom.xos": "auto" } })).toBe(true);
  });

  it("reads the shell's settings and keeps defaults for what it cannot read", () => {
    expect(readMeetingSettings({ mode: "AUTO", endGraceMinutes: 10, silenceStopMinutes: -1, appOverrides: { a: "auto", b: "never" }, firstRunNoticeShown: true })).toEqual({
      mode: "ask",
      endGraceMinutes: 10,
      silenceStopMinutes: 5,
      appOverrides: { a: "auto" },
      firstRunNoticeShown: true,
    });
  });
});
