import { describe, expect, it } from "vitest";
import { cardContent, dismissalKey, normaliseUpdateStatus, NO_UPDATE } from "./status";

describe("updater payload", () => {
  it.each([
    { name: "a non-object", payload: "available", expect: NO_UPDATE },
    { name: "null", payload: null, expect: NO_UPDATE },
    { name: "the shell's idle", payload: { currentVersion: "0.2.15", attention: 0, phase: "idle" }, expect: { ...NO_UPDATE, currentVersion: "0.2.15" } },
    { name: "available without a version", payload: { phase: "available", currentVersion: " " }, expect: NO_UPDATE },
    {
      name: "available",
      payload: { currentVersion: "0.2.15", attention: 2, phase: "available", version: "0.3.0", notes: null, message: "ignored" },
      expect: { ...NO_UPDATE, phase: "available", currentVersion: "0.2.15", attention: 2, version: "0.3.0" },
    },
    {
      name: "downloading with bytes",
      payload: { attention: -1, phase: "downloading", version: "0.3.0", downloaded: 512, total: 2048 },
      expect: { ...NO_UPDATE, phase: "downloading", version: "0.3.0", downloaded: 512, total: 2048 },
    },
    {
      name: "downloading of unknown size",
      payload: { attention: Number.NaN, phase: "downloading", version: "0.3.0", downloaded: "x", total: null },
      expect: { ...NO_UPDATE, phase: "downloading", version: "0.3.0" },
    },
    {
      name: "a version outside the version phases",
      payload: { phase: "upToDate", version: "9.9.9", attention: 4 },
      expect: { ...NO_UPDATE, phase: "upToDate", attention: 4 },
    },
    {
      name: "checkFailed keeps its message",
      payload: { phase: "checkFailed", message: "Tev couldn't check for updates." },
      expect: { ...NO_UPDATE, phase: "checkFailed", message: "Tev couldn't check for updates." },
    },
    {
      name: "failed without a version",
      payload: { phase: "failed", message: "no" },
      expect: NO_UPDATE,
    },
    { name: "an unknown phase", payload: { phase: "rebooting", version: "1" }, expect: NO_UPDATE },
    {
      name: "a copy the package manager updates",
      payload: { phase: "available", version: "0.3.0", updatedBy: "packageManager" },
      expect: { ...NO_UPDATE, phase: "available", version: "0.3.0", updatedBy: "packageManager" },
    },
    { name: "an unknown updater", payload: { phase: "upToDate", updatedBy: "snap" }, expect: { ...NO_UPDATE, phase: "upToDate" } },
  ])("reads $name", ({ payload, expect: wanted }) => {
    expect(normaliseUpdateStatus(payload)).toEqual(wanted);
  });
});

describe("dismissal key", () => {
  it.each([
    [{ phase: "upToDate", attention: 3 }, "upToDate::3"],
    [{ phase: "available", version: "0.3.0", attention: 0 }, "available:0.3.0:0"],
    [{ phase: "failed", version: "0.3.0", attention: 1, message: "x" }, "failed:0.3.0:1"],
    [{ phase: "checkFailed", attention: 0 }, "checkFailed::0"],
    [{ phase: "checking", attention: 1 }, null],
    [{ phase: "downloading", version: "0.3.0", attention: 1 }, null],
    [{ phase: "installing", version: "0.3.0" }, null],
    [{ phase: "idle" }, null],
  ])("%o → %s", (payload, key) => {
    expect(dismissalKey(normaliseUpdateStatus(payload))).toBe(key);
  });

  it("changes with phase, version or attention, so a new request shows the card again", () => {
    const first = dismissalKey(normaliseUpdateStatus({ phase: "upToDate", attention: 1 }));
    expect(dismissalKey(normaliseUpdateStatus({ phase: "upToDate", attention: 1 }))).toBe(first);
    expect(dismissalKey(normaliseUpdateStatus({ phase: "upToDate", attention: 2 }))).not.toBe(first);
  });
});

describe("update card content", () => {
  it.each([
    [{ phase: "checking" }, false, "Checking for updates", "One moment…", null],
    [{ phase: "upToDate", currentVersion: "0.2.15" }, false, "Tev is up to date", "You have the latest version", null],
    [{ phase: "checkFailed", message: "" }, false, "Couldn’t check for updates", "Something went wrong. Click to try again.", "Check for updates again"],
    [{ phase: "downloading", version: "1.0", downloaded: 5, total: 0 }, false, "Downloading Update", "Starting…", null],
    [{ phase: "downloading", version: "1.0", downloaded: 999, total: 1000 }, false, "Downloading Update", "99% Completion", null],
    [{ phase: "downloading", version: "1.0", downloaded: 2000, total: 1000 }, false, "Downloading Update", "100% Completion", null],
    [{ phase: "installing", version: "1.0" }, false, "Installing Update", "Tev restarts in a moment", null],
    [{ phase: "failed", version: "1.0", message: "Bad signature." }, false, "Update didn’t install", "Bad signature. Click to try again.", "Update Tev to version 1.0 and restart"],
    [{ phase: "available", version: "1.0" }, false, "Update available", "Click to update and restart", "Update Tev to version 1.0 and restart"],
    [{ phase: "available", version: "1.0" }, true, "Update available", "Finish your recording to update", null],
    [{ phase: "available", version: "1.0", updatedBy: "packageManager" }, false, "Update available", "Your package manager updates this copy of Tev.", null],
    [{ phase: "failed", version: "1.0", message: "x", updatedBy: "packageManager" }, false, "Update didn’t install", "x Click to try again.", null],
  ])("%o (recording %s)", (payload, recording, title, detail, actionName) => {
    const content = cardContent(normaliseUpdateStatus(payload), recording);
    expect([content.title, content.detail, content.actionName]).toEqual([title, detail, actionName]);
  });

  it("shows the offered version in version phases and the running one otherwise", () => {
    expect(cardContent(normaliseUpdateStatus({ phase: "available", version: "1.0", currentVersion: "0.9" }), false).versionLine).toBe("Version 1.0");
    expect(cardContent(normaliseUpdateStatus({ phase: "checking", currentVersion: "0.9" }), false).versionLine).toBe("Version 0.9");
  });
});
