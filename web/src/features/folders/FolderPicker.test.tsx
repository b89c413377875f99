// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { folderSchema } from "../../lib/api/readers";
import { FolderPicker } from "./FolderPicker";
import { buildTree } from "./tree";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// jsdom lays nothing out, so it has no scrolling.
Element.prototype.scrollIntoView ??= () => {};

// Customers ─ Acme ─ Onboarding      Hiring
const tree = buildTree(
  [
    { id: "c", name: "Customers", position: 0 },
    { id: "a", name: "Acme", parent_id: "c" },
    { id: "o", name: "Onboarding", parent_id: "a" },
    { id: "h", name: "Hiring", position: 1 },
  ].map((f) => folderSchema.parse(f)),
);

let host: HTMLDivElement;
let root: Root;
let chosen: Array<string | null>;
let created: string[];

beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  chosen = [];
  created = [];
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

function render(props: { allowCreate?: boolean; blocked?: Set<string> } = {}) {
  act(() =>
    root.render(
      <FolderPicker
        tree={tree}
        rootLabel="No folder"
        currentId={null}
        allowCreate={props.allowCreate ?? true}
        blocked={props.blocked}
        onChoose={(id) => chosen.push(id)}
        onCreate={(name) => created.push(name)}
      />,
    ),
  );
}

const field = () => host.querySelector<HTMLInputElement>('[role="combobox"]')!;
const options = () => [...host.querySelectorAll('[role="option"]')].map((o) => o.getAttribute("aria-label"));
const highlighted = () => host.querySelector('[role="option"][aria-selected="true"]')?.getAttribute("aria-label");

function type(text: string) {
  act(() => {
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    set.call(field(), text);
    field().dispatchEvent(new Event("input", { bubbles: true }));
  });
}

function press(key: string, init: KeyboardEventInit = {}) {
  act(() => {
    field().dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));
  });
}

describe("folder picker", () => {
  it("lists the root choice and every folder in tree order, indented by level", () => {
    render();
    expect(options()).toEqual(["No folder", "Customers", "Acme", "Onboarding", "Hiring"]);
    const indent = (name: string) => (host.querySelector(`[aria-label="${name}"]`) as HTMLElement).style.paddingLeft;
    expect([indent("Customers"), indent("Acme"), indent("Onboarding")]).toEqual(["8px", "22px", "36px"]);
    expect(field().placeholder).toBe("Search or create a folder");
  });

  it("filters by name with the parent path beside each match, and offers to create the text", () => {
    render();
    type("  ON ");
    expect(options()).toEqual(["Onboarding", "Create “ON”"]);
    expect(host.textContent).toContain("Customers / Acme");
    type("hiring");
    expect(options()).toEqual(["Hiring"]); // a top-level name in any letter case is taken
  });

  it("moves the highlight with the arrows, back to the first choice after each change of the text, and chooses with Enter", () => {
    render();
    press("ArrowDown");
    press("ArrowDown");
    expect(highlighted()).toBe("Acme");
    press("Enter");
    expect(chosen).toEqual(["a"]);
    press("ArrowDown");
    type("c");
    expect(highlighted()).toBe("Customers");
    press("ArrowUp");
    press("Enter");
    expect(chosen).toEqual(["a", "c"]);
  });

  it("creates the typed name from the last choice", () => {
    render();
    type("Design reviews");
    expect(options()).toEqual(["Create “Design reviews”"]);
    press("Enter");
    expect(created).toEqual(["Design reviews"]);
    expect(chosen).toEqual([]);
  });

  it("ignores keys typed while an input method composes", () => {
    render();
    press("ArrowDown", { isComposing: true });
    press("Enter", { isComposing: true });
    expect(highlighted()).toBe("No folder");
    expect(chosen).toEqual([]);
  });

  it("without creating: its own placeholder, and a text that matches nothing says so", () => {
    render({ allowCreate: false });
    expect(field().placeholder).toBe("Search folders");
    type("zzz");
    expect(options()).toEqual([]);
    expect(host.textContent).toContain("No matching folders.");
  });

  it("does not choose a blocked folder", () => {
    render({ blocked: new Set(["a"]) });
    press("ArrowDown");
    press("ArrowDown");
    press("Enter");
    expect(chosen).toEqual([]);
    expect(host.querySelector('[aria-label="Acme"]')?.getAttribute("aria-disabled")).toBe("true");
  });
});
