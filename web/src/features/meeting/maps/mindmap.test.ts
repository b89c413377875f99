// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { buildMindmap, mindmapFileName, mindmapSource, nodeColor, replaceTaskBoxes, visualFileName, type MapNode } from "./mindmap";

function textOf(html: string): string {
  const el = document.createElement("div");
  el.innerHTML = html;
  return el.textContent ?? "";
}
const contents = (n: MapNode): unknown => (n.children.length ? [textOf(n.content), n.children.map(contents)] : textOf(n.content));

describe("mind map tree", () => {
  it("roots a single heading with a list at that heading", () => {
    const root = buildMindmap("# Launch plan\n\n- Budget\n  - Q3\n- Hiring");
    expect(contents(root!)).toEqual(["Launch plan", [["Budget", ["Q3"]], "Hiring"]]);
  });

  it("hangs every block of a section under its heading: prose, lists, tables, code and quotes", () => {
    const root = buildMindmap(
      "# Launch sync\n\n## Overview\nThe team reviewed **the checklist**.\n\nLaunch stays on Tuesday.\n\n" +
        "## Action items\n- [ ] Draft the email\n- [x] Publish articles\n\n| Area | Owner |\n| --- | --- |\n| Payments | Eng |\n\n" +
        "## Notes\n> Ship it\n\n```\nnpm run build\n```",
    );
    const [overview, actions, notes] = root!.children;
    expect(contents(root!)).toEqual([
      "Launch sync",
      [
        ["Overview", ["The team reviewed the checklist.", "Launch stays on Tuesday."]],
        ["Action items", ["☐ Draft the email", "☑ Publish articles", expect.stringContaining("Payments")]],
        ["Notes", [expect.stringContaining("Ship it"), expect.stringContaining("npm run build")]],
      ],
    ]);
    expect(overview.children[0].content).toContain("<strong>the checklist</strong>");
    expect(actions.children[2].content).toMatch(/^<table>/);
    expect(notes.children.map((c) => c.content.match(/^<(\w+)/)?.[1])).toEqual(["blockquote", "pre"]);
  });

  it("replaces task boxes with box characters", () => {
    expect(replaceTaskBoxes("- [x] shipped\n* [ ] open\n1. [X] done\n2) [ ] later\n- [y] not a box")).toBe(
      "- ☑ shipped\n* ☐ open\n1. ☑ done\n2) ☐ later\n- [y] not a box",
    );
    const root = buildMindmap("# To-dos\n- [x] Send deck\n- [ ] Book room");
    expect(root!.children.map((c) => textOf(c.content))).toEqual(["☑ Send deck", "☐ Book room"]);
  });

  it("takes no raw HTML, shows images as their text and sanitises every node", () => {
    const root = buildMindmap(
      '# Notes <img src=x onerror="alert(1)">\n- <script>alert(2)</script> plain\n- ![chart <b>x</b>](https://example.com/c.png)\n- [link](javascript:alert(3))',
    );
    const all = JSON.stringify(root);
    // Only escaped text is left: no element, no address of the image, no script link.
    expect(all).not.toMatch(/<(img|script|b)\b|href=|https:\/\/example\.com\/c\.png/);
    expect(textOf(root!.content)).toBe('Notes <img src=x onerror="alert(1)">');
    expect(textOf(root!.children[1].content)).toBe("chart <b>x</b>");
  });

  it("colours the root grey and each first-level branch on its own, shared by descendants", () => {
    const root = buildMindmap("# R\n- a\n  - a1\n- b\n- c\n- d\n- e\n- f\n- g")!;
    expect(nodeColor(root)).toBe("#8b949e");
    expect(nodeColor(root.children[0])).toBe("#3a9e8f");
    expect(nodeColor(root.children[0].children[0])).toBe("#3a9e8f");
    expect(nodeColor(root.children[1])).toBe("#5b86d6");
    expect(nodeColor(root.children[6])).toBe("#3a9e8f");
  });

  it("draws nothing from an empty source, and prefers the summary's own map text", () => {
    expect(buildMindmap("  \n")).toBeNull();
    expect(mindmapSource({ mindmap_markdown: "  ", mindmapMarkdown: "# Map", summary: "# Summary" })).toBe("# Map");
    expect(mindmapSource({ summary: "  # Summary  " })).toBe("# Summary");
    expect(mindmapSource(null)).toBe("");
  });
});

describe("export file names", () => {
  it.each([
    ["Q3: budget/plan", "png", "Q3 budget plan - mind map.png"],
    ['a\\b*c?"d<e>f|g', "svg", "a b c d e f g - mind map.svg"],
    ["  :/  ", "md", "Mind map - mind map.md"],
    ["x".repeat(100), "md", `${"x".repeat(80)} - mind map.md`],
  ] as const)("%s", (title, ext, name) => {
    expect(mindmapFileName(title, ext)).toBe(name);
  });

  it("names a visual map by its template", () => {
    expect(visualFileName("Weekly: sync", "Decisions & actions", "png")).toBe("Weekly sync - Decisions & actions.png");
  });
});
