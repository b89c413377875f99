import { describe, expect, it } from "vitest";
import { readAskSearch } from "./askSearch";

const id = "0f8fad5b-d9cb-469f-a165-70867728950e";

describe("search parameters of Ask", () => {
  it.each([
    [null, {}],
    [[1, 2], {}],
    [{ q: "hi", send: "true" }, { q: "hi", send: true }],
    [{ q: "", send: "yes" }, {}],
    [{ q: "x".repeat(2001) }, {}],
    [{ playbook: id, run: "abc", meeting: "not-a-guid" }, { playbook: id, run: "abc" }],
    [{ run: "r".repeat(41) }, {}],
    [{ chat: "c".repeat(65) }, {}],
    [{ chat: 12 }, { chat: "12" }],
    [{ note: id, folder: "f1" }, { note: id }],
    [{ folder: "f1", send: false }, { folder: "f1", send: false }],
  ])("%j -> %j", (search, out) => expect(readAskSearch(search)).toEqual(out));
});
