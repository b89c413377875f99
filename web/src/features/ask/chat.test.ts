import { describe, expect, it } from "vitest";
import { ApiError } from "../../lib/api/errors";
import { failedMeetingId } from "./chat";

describe("the meeting a refusal names", () => {
  const refusal = (body: unknown) => new ApiError("This recording was set aside", 409, body, "meeting_discarded");
  it.each([
    ["in the error object", { error: { code: "meeting_discarded", meeting_id: "m-inner" } }, "m-inner"],
    ["at the top of the body", { code: "meeting_discarded", meeting_id: "m-top" }, "m-top"],
    ["the error object's first", { error: { meeting_id: "m-inner" }, meeting_id: "m-top" }, "m-inner"],
    ["a blank inner one falls back to the top", { error: { meeting_id: "" }, meeting_id: "m-top" }, "m-top"],
    ["none named", { error: { code: "meeting_discarded" } }, null],
    ["not a text", { meeting_id: 42 }, null],
    ["no body", undefined, null],
  ] as const)("%s", (_name, body, id) => expect(failedMeetingId(refusal(body))).toBe(id));
});
