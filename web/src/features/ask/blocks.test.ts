import { describe, expect, it } from "vitest";
import { taskControls } from "./blocks";

describe("agent task controls", () => {
  it.each([
    ["running", ["pause", "cancel"]],
    ["queued", ["pause", "cancel"]],
    ["scheduled", ["pause", "cancel"]],
    ["paused", ["resume", "cancel"]],
    ["waiting_input", ["cancel"]],
    ["waiting_approval", ["cancel"]],
    ["failed", ["retry"]],
    ["succeeded", []],
    ["cancelled", []],
  ] as const)("%s offers %j", (status, actions) => {
    expect(taskControls(status).map((c) => c.action)).toEqual(actions);
  });
});
