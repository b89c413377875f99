// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { forgetUnsentInMemory, readTitleDraft, setUnsentPerson } from "../../lib/unsent";
import { keptTitle } from "./keptTitle";
import { RENAME_FAILED } from "./meetingActions";
import { MeetingTitle } from "./MeetingTitle";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

vi.mock("sonner", () => ({ toast: { error: vi.fn(), dismiss: vi.fn() } }));

let host: HTMLDivElement;
let root: Root;
let sent: string[];
let answers: Array<{ resolve(): void; reject(): void }>;

beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  sent = [];
  answers = [];
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  localStorage.clear();
  forgetUnsentInMemory();
  vi.mocked(toast.error).mockClear();
  setUnsentPerson(null);
});

function render(title = "Launch sync") {
  act(() =>
    root.render(
      <MeetingTitle
        meetingId="m-1"
        person="p"
        title={title}
        onRename={(t) => {
          sent.push(t);
          return new Promise<void>((resolve, reject) => answers.push({ resolve, reject: () => reject(new Error("refused")) }));
        }}
      />,
    ),
  );
}

const field = () => host.querySelector<HTMLInputElement>('input[aria-label="Meeting title"]');
const alert = () => host.querySelector('[role="alert"]')?.textContent ?? null;

function openAndType(text: string) {
  act(() => host.querySelector<HTMLButtonElement>('[data-testid="meeting-title"]')!.click());
  act(() => {
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    set.call(field(), text);
    field()!.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const leave = {
  enter: () => field()!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true })),
  escape: () => field()!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true })),
  blur: () => field()!.blur(),
};

describe("meeting title", () => {
  it.each([
    { how: "blur", typed: "  Launch sync, final  ", sent: ["Launch sync, final"] },
    { how: "enter", typed: "  Launch sync, final  ", sent: ["Launch sync, final"] },
    { how: "escape", typed: "Launch sync, final", sent: [] },
    { how: "blur", typed: "   ", sent: [] },
    { how: "blur", typed: " Launch sync ", sent: [] },
  ] as const)("$how with $typed sends $sent", ({ how, typed, sent: expected }) => {
    render();
    openAndType(typed);
    expect(document.activeElement).toBe(field());
    act(() => leave[how]());
    expect(field()).toBeNull();
    // Enter or Escape unmount the focused field; a blur that follows must not save again.
    expect(sent).toEqual(expected);
  });

  it("opens again with the typed text and the error when the rename is refused, and saves it on the next try", async () => {
    render();
    openAndType("Launch retro ");
    act(() => leave.enter());
    expect(field()).toBeNull();
    await act(async () => answers[0].reject());
    expect(field()!.value).toBe("Launch retro ");
    expect(alert()).toBe(RENAME_FAILED);
    expect(field()!.getAttribute("aria-invalid")).toBe("true");
    // Nothing else had the focus: the field takes it back.
    expect(document.activeElement).toBe(field());

    act(() => leave.blur());
    expect(sent).toEqual(["Launch retro", "Launch retro"]);
    await act(async () => answers[1].resolve());
    expect(field()).toBeNull();
    expect(alert()).toBeNull();
  });

  it("reopens a refused title without taking the focus from where the person went", async () => {
    const elsewhere = document.createElement("textarea");
    document.body.append(elsewhere);
    try {
      render();
      openAndType("Launch retro");
      act(() => elsewhere.focus());
      expect(sent).toEqual(["Launch retro"]);
      await act(async () => answers[0].reject());
      expect(field()!.value).toBe("Launch retro");
      expect(alert()).toBe(RENAME_FAILED);
      expect(document.activeElement).toBe(elsewhere);
    } finally {
      elsewhere.remove();
    }
  });

  it("keeps newer typing when an earlier rename is refused, and only shows the error", async () => {
    render();
    openAndType("Launch retro");
    act(() => leave.enter());
    openAndType("Launch review");
    await act(async () => answers[0].reject());
    expect(field()!.value).toBe("Launch review");
    expect(alert()).toBe(RENAME_FAILED);
  });

  it("tells a refusal that comes after the field went, keeps the title, and offers it to the next field, which saves it", async () => {
    render();
    openAndType("Launch retro");
    act(() => leave.blur());
    act(() => root.unmount());
    await act(async () => answers[0].reject());
    expect(vi.mocked(toast.error).mock.calls.map((c) => c[0])).toEqual([
      "Couldn’t rename “Launch sync” to “Launch retro”. The new title is kept on this computer and offered when you open the meeting again.",
    ]);
    expect(readTitleDraft("p", "m-1")).toEqual({ text: "Launch retro", refused: true, at: expect.any(Number) });

    root = createRoot(host);
    render();
    expect(field()!.value).toBe("Launch retro");
    expect(alert()).toBe(RENAME_FAILED);
    act(() => leave.enter());
    expect(sent).toEqual(["Launch retro", "Launch retro"]);
    await act(async () => answers[1].resolve());
    expect(readTitleDraft("p", "m-1")).toBeNull();
    expect(toast.error).toHaveBeenCalledTimes(1);
  });

  it("says nothing where the field is still shown, and drops a kept title the service holds by the next visit", async () => {
    render();
    openAndType("Launch retro");
    act(() => leave.enter());
    await act(async () => answers[0].reject());
    expect(toast.error).not.toHaveBeenCalled();
    act(() => root.unmount());
    root = createRoot(host);
    render("Launch retro");
    expect(field()).toBeNull();
    expect(readTitleDraft("p", "m-1")).toBeNull();
  });

  it("tells a refusal again where the person went when the field it reopened goes before they came back to it", async () => {
    const home = document.createElement("a");
    home.href = "#home";
    document.body.append(home);
    try {
      render();
      openAndType("Launch retro");
      act(() => home.focus());
      await act(async () => answers[0].reject());
      expect(alert()).toBe(RENAME_FAILED);
      expect(toast.error).not.toHaveBeenCalled();
      act(() => root.unmount());
      expect(vi.mocked(toast.error).mock.calls.map((c) => c[0])).toEqual([
        "Couldn’t rename “Launch sync” to “Launch retro”. The new title is kept on this computer and offered when you open the meeting again.",
      ]);
    } finally {
      home.remove();
    }
  });

  // What supersedes a refused title: it is then neither kept, nor told, nor offered again.
  it.each([
    { what: "a newer rename the service took first", before: () => keptTitle.taken("p", "m-1", keptTitle.sent("m-1")) },
    { what: "the meeting's deletion", before: () => keptTitle.deleted("p", "m-1") },
    { what: "the person's sign-out", before: () => setUnsentPerson(null) },
  ])("drops a title refused after $what", async ({ before }) => {
    setUnsentPerson("p");
    render();
    openAndType("Launch retro");
    act(() => leave.blur());
    act(() => root.unmount());
    before();
    await act(async () => answers[0].reject());
    expect(toast.error).not.toHaveBeenCalled();
    expect(readTitleDraft("p", "m-1")).toBeNull();
    root = createRoot(host);
    render();
    expect(field()).toBeNull();
  });

  it("drops a kept refused title once a later rename from another screen is taken", async () => {
    render();
    openAndType("Launch retro");
    act(() => leave.blur());
    act(() => root.unmount());
    await act(async () => answers[0].reject());
    expect(readTitleDraft("p", "m-1")?.refused).toBe(true);
    keptTitle.taken("p", "m-1", keptTitle.sent("m-1"));
    expect(readTitleDraft("p", "m-1")).toBeNull();
    expect(toast.dismiss).toHaveBeenCalledWith("title-kept:m-1");
    root = createRoot(host);
    render("Launch review");
    expect(field()).toBeNull();
  });
});
