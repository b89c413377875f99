// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useDictation } from "./dictation";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The web view's recogniser, stood in for: it only has to start and end.
class FakeRecognition {
  static all: FakeRecognition[] = [];
  lang = "";
  continuous = false;
  interimResults = false;
  onresult: ((e: unknown) => void) | null = null;
  onerror: ((e: { error: string }) => void) | null = null;
  onend: (() => void) | null = null;
  constructor() {
    FakeRecognition.all.push(this);
  }
  start() {}
  stop() {
    this.onend?.();
  }
  abort() {}
}

let sent: Array<{ cmd: string; args: unknown }>;
let host: HTMLDivElement;
let roots: Root[];
let controls: Array<ReturnType<typeof useDictation>>;

function Composer({ index }: { index: number }) {
  controls[index] = useDictation(() => "", () => {});
  return null;
}

beforeEach(() => {
  sent = [];
  roots = [];
  controls = [];
  FakeRecognition.all = [];
  (window as unknown as { SpeechRecognition: unknown }).SpeechRecognition = FakeRecognition;
  window.__TEV_DESKTOP__ = true;
  window.__TEV_BRIDGE__ = {
    invoke: async (cmd, args) => void sent.push({ cmd, args }),
    transformCallback: () => 0,
  };
  host = document.createElement("div");
  document.body.append(host);
});

afterEach(() => {
  act(() => roots.forEach((r) => r.unmount()));
  host.remove();
  delete window.__TEV_DESKTOP__;
  delete window.__TEV_BRIDGE__;
});

describe("dictation and meeting detection", () => {
  it("tells the desktop once for overlapping dictations in two composers, and once when both end", async () => {
    for (const index of [0, 1]) {
      const root = createRoot(host.appendChild(document.createElement("div")));
      roots.push(root);
      act(() => root.render(<Composer index={index} />));
    }
    act(() => controls[0].start());
    act(() => controls[1].start());
    act(() => controls[0].stop());
    await Promise.resolve();
    const selfAudio = () => sent.filter((c) => c.cmd === "meeting_set_self_audio").map((c) => c.args);
    expect(selfAudio()).toEqual([{ active: true }]);
    // Typing cancels the second one: the last dictation has ended.
    act(() => controls[1].cancel());
    await Promise.resolve();
    expect(selfAudio()).toEqual([{ active: true }, { active: false }]);
  });
});
