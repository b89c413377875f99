// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import type { Command } from "../../ask/commands";
import type { PageState } from "../pageState";
import { createBlock, fileCommandGroups } from "./createMenu";

const command = (fields: Partial<Command>): Command => ({
  id: fields.slug ?? "x",
  slug: "x",
  name: "X",
  description: "",
  scope: "meeting",
  source: "core",
  inputRequired: false,
  inputHint: null,
  toolkits: [],
  skillOptions: null,
  missingToolkits: [],
  requiresToolkits: false,
  skill: null,
  isActive: true,
  isFeatured: false,
  featuredRank: null,
  ...fields,
});

describe("the Create menu", () => {
  it.each<[string, PageState, string | null]>([
    ["ready", { kind: "ready" }, null],
    ["summarizing: the transcript is there", { kind: "processing", stage: "summarizing", pace: "normal" }, null],
    ["transcribing", { kind: "processing", stage: "transcribing", pace: "slow" }, "Files can be made once the transcript is ready."],
    ["transcription failed", { kind: "failed", stage: "transcription", canRetrySummary: false, message: null }, "This recording couldn’t be transcribed, so there’s nothing to make a file from."],
    ["transcription stopped", { kind: "stopped", stage: "transcription", canRetrySummary: false, message: null }, "This recording couldn’t be transcribed, so there’s nothing to make a file from."],
    ["only the summary failed", { kind: "failed", stage: "summary", canRetrySummary: true, message: null }, null],
    ["no speech", { kind: "no_speech" }, "No speech was detected, so there’s nothing to make a file from."],
    ["discarded", { kind: "discarded", reason: null }, "Keep this recording to make files from it."],
  ])("%s", (_, state, line) => {
    expect(createBlock(state)).toBe(line);
  });

  it("groups the meeting's file playbooks by kind and leaves out the rest", () => {
    const groups = fileCommandGroups([
      command({ slug: "memo", skill: "document" }),
      command({ slug: "deck", skill: "slides" }),
      command({ slug: "poster", skill: "hologram" }),
      command({ slug: "plain" }),
      command({ slug: "across", scope: "global", skill: "slides" }),
      command({ slug: "off", skill: "slides", isActive: false }),
      command({ slug: "deck-2", skill: "slides" }),
    ]);
    expect(groups.map((g) => [g.label, g.commands.map((c) => c.slug)])).toEqual([
      ["Slides", ["deck", "deck-2"]],
      ["Document", ["memo"]],
      ["File", ["poster"]],
    ]);
  });
});
