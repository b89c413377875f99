import { describe, expect, it } from "vitest";
import { columnLayout, hiddenIds, layoutVisual, linkSides, visualEdges, visualTime, type VisualNode } from "./visualLayout";

function node(id: string, kind: VisualNode["kind"], parentId: string | null = null, startMs: number | null = null): VisualNode {
  return { id, kind, parentId, startMs, label: id, detail: null, speaker: null, status: null };
}

const points = (layout: Map<string, { x: number; y: number }>) => Object.fromEntries(layout);

describe("visual map layouts", () => {
  it("lays a timeline along the axis by time, alternately above and below, children away from it", () => {
    const nodes = [
      node("r", "root"),
      node("m3", "moment", "r", 90_000),
      node("m1", "moment", "r", null),
      node("m2", "moment", "r", 30_000),
      node("c1", "topic", "m1"),
      node("c2", "topic", "m1"),
      node("c3", "topic", "m2"),
    ];
    expect(points(layoutVisual("timeline", nodes))).toEqual({
      r: { x: -288, y: 0 },
      m1: { x: 0, y: -74 },
      m2: { x: 288, y: 74 },
      m3: { x: 576, y: -74 },
      c1: { x: 0, y: -74 - 120 },
      c2: { x: 0, y: -74 - 240 },
      c3: { x: 288, y: 74 + 120 },
    });
  });

  it("lays decisions as a tidy tree with depth to the right", () => {
    const layout = layoutVisual("decisions", [node("r", "root"), node("d1", "decision", "r"), node("d2", "decision", "r"), node("a", "action", "d1")]);
    expect(layout.get("r")).toEqual({ x: 0, y: 0 });
    expect(layout.get("d1")!.x).toBe(288);
    expect(layout.get("a")!.x).toBe(576);
    expect(Math.abs(layout.get("d1")!.y - layout.get("d2")!.y)).toBe(120);
  });

  it("puts people in a row with the root centred above, questions in a column with answers to the right", () => {
    const people = layoutVisual("people", [node("r", "root"), node("p1", "person", "r"), node("s1", "stance", "p1"), node("p2", "person", "r"), node("p3", "person", "r")]);
    expect(points(people)).toEqual({
      r: { x: 288, y: -120 },
      p1: { x: 0, y: 0 },
      s1: { x: 0, y: 120 },
      p2: { x: 288, y: 0 },
      p3: { x: 576, y: 0 },
    });
    const questions = layoutVisual("questions", [node("r", "root"), node("q1", "question", "r"), node("q2", "question", "r"), node("a1", "answer", "q2"), node("a2", "answer", "q2")]);
    expect(points(questions)).toEqual({
      r: { x: 0, y: -120 },
      q1: { x: 0, y: 0 },
      q2: { x: 0, y: 120 },
      a1: { x: 288, y: 120 },
      a2: { x: 576, y: 120 },
    });
  });

  it.each([
    ["a decisions visual with two trees", "decisions", [node("a", "decision"), node("b", "decision"), node("c", "action", "a")]],
    ["a decisions visual with a cycle", "decisions", [node("a", "decision", "b"), node("b", "decision", "a")]],
    ["a template the page does not know", "mystery", [node("a", "topic"), node("b", "topic")]],
    ["a node the template cannot place", "people", [node("p", "person"), node("x", "topic")]],
  ])("shows %s as one column", (_name, template, nodes) => {
    expect(points(layoutVisual(template, nodes))).toEqual(points(columnLayout(nodes)));
    expect(columnLayout(nodes).get(nodes[1].id)).toEqual({ x: 0, y: 120 });
  });
});

describe("edges and collapsing", () => {
  const nodes = [node("r", "root"), node("a", "topic", "r"), node("b", "topic", "a"), node("c", "topic", "b"), node("d", "topic", "r")];

  it("draws the visual's own links between nodes that exist, and no tie a link does not draw", () => {
    const edges = visualEdges({
      nodes,
      links: [
        { from: "r", to: "a", label: "leads" },
        { from: "a", to: "ghost", label: null },
        { from: "d", to: "c", label: "answers" },
      ],
    });
    expect(edges.map((e) => [e.id, e.source, e.target, e.label])).toEqual([
      ["r->a", "r", "a", "leads"],
      ["d->c", "d", "c", "answers"],
    ]);
  });

  it.each([
    ["a moment right of the timeline's root", { x: -288, y: 0 }, { x: 0, y: -74 }, "right", "left"],
    ["a child stacked above its moment", { x: 0, y: -74 }, { x: 0, y: -194 }, "top", "bottom"],
    ["a child stacked below its moment", { x: 288, y: 74 }, { x: 288, y: 194 }, "bottom", "top"],
    ["a question under the root of its column", { x: 0, y: -120 }, { x: 0, y: 240 }, "bottom", "top"],
    ["an answer right of its question", { x: 0, y: 0 }, { x: 288, y: 0 }, "right", "left"],
    ["a node left of its parent", { x: 288, y: 0 }, { x: 0, y: 120 }, "left", "right"],
  ] as const)("links %s by the facing sides", (_name, from, to, source, target) => {
    expect(linkSides(from, to)).toEqual({ source, target });
  });

  it("hides every descendant of a collapsed node", () => {
    expect([...hiddenIds(nodes, new Set(["a"]))].sort()).toEqual(["b", "c"]);
    expect(hiddenIds(nodes, new Set()).size).toBe(0);
  });

  it("shows times as minutes and two-digit seconds", () => {
    expect(visualTime(65_400)).toBe("1:05");
    expect(visualTime(null)).toBeNull();
  });
});
