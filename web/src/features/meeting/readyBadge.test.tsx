// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PageState } from "./pageState";
import { useProcessingEnd } from "./readyBadge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let shown: boolean[];
let ends: number;
const onEnd = () => {
  ends += 1;
};

function Probe({ working, kind }: { working: boolean; kind: PageState["kind"] }) {
  shown.push(useProcessingEnd(working, kind, onEnd));
  return null;
}

const render = (working: boolean, kind: PageState["kind"]) => act(() => root.render(<Probe working={working} kind={kind} />));
const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));

beforeEach(() => {
  vi.useFakeTimers();
  shown = [];
  ends = 0;
  root = createRoot(document.createElement("div"));
});

afterEach(() => {
  act(() => root.unmount());
  vi.useRealTimers();
});

describe("the Ready badge after processing", () => {
  it.each([
    ["the state stays ready", ["ready"]],
    ["the state changes meanwhile and comes back", ["discarded", "ready"]],
    ["the state changes meanwhile", ["failed"]],
  ] as const)("shows for 5 seconds from the end of processing when %s", async (_name, later) => {
    render(true, "processing");
    render(false, "ready");
    expect(shown.at(-1)).toBe(true);
    for (const kind of later) {
      await wait(1_500);
      render(false, kind);
    }
    await wait(4_999 - 1_500 * later.length);
    expect(shown.at(-1)).toBe(true);
    await wait(1);
    expect(shown.at(-1)).toBe(false);
    // Later changes of the state bring it back no more.
    render(false, "ready");
    expect(shown.at(-1)).toBe(false);
    expect(ends).toBe(1);
  });

  it("is not shown when processing ends in another state, and every end reads again", () => {
    render(true, "processing");
    render(false, "failed");
    expect(shown.at(-1)).toBe(false);
    render(true, "processing");
    render(false, "ready");
    expect(shown.at(-1)).toBe(true);
    expect(ends).toBe(2);
  });
});
