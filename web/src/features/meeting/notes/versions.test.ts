import { describe, expect, it } from "vitest";
import type { Summary } from "../../../lib/api/readers";
import { shownVersion, type SavedVersion } from "./versions";

const version = (id: string, summary: string, isPrimary = false): Summary =>
  ({ id, summary, isPrimary, templateId: null, templateName: null }) as Summary;

describe("the shown version", () => {
  const primary = version("p", "# Primary", true);
  const second = version("v2", "# Second");
  const saved: SavedVersion = { id: "v3", text: "# Second, edited", from: second };

  it.each([
    ["nothing chosen: the first", [primary, second], null, null, "p"],
    ["a chosen version", [primary, second], "v2", null, "v2"],
    ["a chosen version that is gone: the first", [primary], "v2", null, "p"],
    ["just saved from the second, before the re-read: the saved text", [primary, second], "v3", saved, "v3"],
    ["after the re-read: the version as read", [version("v3", "# Second, edited (read)"), primary, second], "v3", saved, "v3"],
    ["a saved version that is no longer chosen: the chosen one", [primary, second], "v2", saved, "v2"],
  ])("%s", (_name, summaries, shownId, held, expected) => {
    expect(shownVersion(summaries, shownId, held)?.id).toBe(expected);
  });

  it("keeps the saved text and its template until the re-read, never the first version's", () => {
    const withTemplate = { ...second, templateId: "t1", templateName: "Sales call" };
    const shown = shownVersion([primary, withTemplate], "v3", { id: "v3", text: "# Edited", from: withTemplate });
    expect(shown).toMatchObject({ id: "v3", summary: "# Edited", templateId: "t1", templateName: "Sales call" });
  });
});
