// Where the nodes of a structured map go, by template, and which of them are shown once branches
// are collapsed. x runs to the right and y downwards, in pixels.
import { stratify, tree } from "d3-hierarchy";
import type { Visual } from "../../../lib/api/readers";

export const NODE_WIDTH = 224;
export const NODE_HEIGHT = 92;
export const COLUMN_STEP = NODE_WIDTH + 64;
export const ROW_STEP = NODE_HEIGHT + 28;
const TIMELINE_OFFSET = 74;

export type VisualNode = Visual["nodes"][number];
export interface Point {
  x: number;
  y: number;
}
export type Layout = Map<string, Point>;

export const VISUAL_TEMPLATES = [
  { id: "timeline", label: "Timeline", description: "Key moments in order, as they happened." },
  { id: "decisions", label: "Decisions & actions", description: "What got decided, why, and who owns the follow-up." },
  { id: "people", label: "People", description: "Every speaker and the stances they took." },
  { id: "questions", label: "Questions", description: "What was asked, answered, and left open." },
] as const;
export type VisualTemplate = (typeof VISUAL_TEMPLATES)[number]["id"];

class LayoutFailed extends Error {}

function childrenOf(nodes: readonly VisualNode[], id: string): VisualNode[] {
  return nodes.filter((n) => n.parentId === id);
}

/** A node's descendants, depth first. */
function descendants(nodes: readonly VisualNode[], id: string, seen = new Set<string>()): VisualNode[] {
  const out: VisualNode[] = [];
  for (const child of childrenOf(nodes, id)) {
    if (seen.has(child.id)) throw new LayoutFailed("cycle");
    seen.add(child.id);
    out.push(child, ...descendants(nodes, child.id, seen));
  }
  return out;
}

function rootOf(nodes: readonly VisualNode[]): VisualNode | undefined {
  return nodes.find((n) => n.kind === "root");
}

function timeline(nodes: readonly VisualNode[]): Layout {
  const layout: Layout = new Map();
  const root = rootOf(nodes);
  if (root) layout.set(root.id, { x: -COLUMN_STEP, y: 0 });
  const moments = nodes
    .map((n, i) => ({ n, i }))
    .filter(({ n }) => n.kind === "moment")
    .sort((a, b) => (a.n.startMs ?? 0) - (b.n.startMs ?? 0) || a.i - b.i)
    .map(({ n }) => n);
  moments.forEach((moment, n) => {
    const above = n % 2 === 0;
    const x = n * COLUMN_STEP;
    const y = above ? -TIMELINE_OFFSET : TIMELINE_OFFSET;
    layout.set(moment.id, { x, y });
    descendants(nodes, moment.id).forEach((child, k) => {
      layout.set(child.id, { x, y: y + (above ? -1 : 1) * ROW_STEP * (k + 1) });
    });
  });
  return layout;
}

function decisions(nodes: readonly VisualNode[]): Layout {
  // stratify refuses two roots, a missing parent and a cycle: the map then falls back.
  const ids = new Set(nodes.map((n) => n.id));
  if (ids.size !== nodes.length) throw new LayoutFailed("duplicate id");
  const hierarchy = stratify<VisualNode>()
    .id((n) => n.id)
    .parentId((n) => n.parentId ?? undefined)(nodes as VisualNode[]);
  const laid = tree<VisualNode>().nodeSize([ROW_STEP, COLUMN_STEP])(hierarchy);
  const layout: Layout = new Map();
  laid.each((d) => layout.set(d.id as string, { x: d.y, y: d.x }));
  return layout;
}

function people(nodes: readonly VisualNode[]): Layout {
  const layout: Layout = new Map();
  const persons = nodes.filter((n) => n.kind === "person");
  persons.forEach((person, n) => {
    const x = n * COLUMN_STEP;
    layout.set(person.id, { x, y: 0 });
    descendants(nodes, person.id).forEach((child, k) => layout.set(child.id, { x, y: ROW_STEP * (k + 1) }));
  });
  const root = rootOf(nodes);
  if (root) layout.set(root.id, { x: ((Math.max(persons.length, 1) - 1) * COLUMN_STEP) / 2, y: -ROW_STEP });
  return layout;
}

function questions(nodes: readonly VisualNode[]): Layout {
  const layout: Layout = new Map();
  nodes
    .filter((n) => n.kind === "question")
    .forEach((question, n) => {
      const y = n * ROW_STEP;
      layout.set(question.id, { x: 0, y });
      descendants(nodes, question.id).forEach((child, k) => layout.set(child.id, { x: COLUMN_STEP * (k + 1), y }));
    });
  const root = rootOf(nodes);
  if (root) layout.set(root.id, { x: 0, y: -ROW_STEP });
  return layout;
}

/** Every node in one column: for a template the page does not know, or a layout that failed. */
export function columnLayout(nodes: readonly VisualNode[]): Layout {
  return new Map(nodes.map((n, i) => [n.id, { x: 0, y: i * ROW_STEP }]));
}

const LAYOUTS: Record<string, (nodes: readonly VisualNode[]) => Layout> = { timeline, decisions, people, questions };

export function layoutVisual(template: string, nodes: readonly VisualNode[]): Layout {
  const fn = LAYOUTS[template];
  if (!fn) return columnLayout(nodes);
  try {
    const layout = fn(nodes);
    // A node the template left without a place means the shape was not what it expects.
    if (nodes.some((n) => !layout.has(n.id))) return columnLayout(nodes);
    return layout;
  } catch {
    return columnLayout(nodes);
  }
}

export interface VisualEdge {
  id: string;
  source: string;
  target: string;
  label: string | null;
}

/**
 * The visual's own links, between nodes that exist. A node's parent only places it: the service
 * draws the ties it means as links, and a tie it left out is not one to invent.
 */
export function visualEdges(visual: Pick<Visual, "nodes" | "links">): VisualEdge[] {
  const ids = new Set(visual.nodes.map((n) => n.id));
  const edges = new Map<string, VisualEdge>();
  for (const link of visual.links) {
    if (!ids.has(link.from) || !ids.has(link.to)) continue;
    const id = `${link.from}->${link.to}`;
    edges.set(id, { id, source: link.from, target: link.to, label: link.label });
  }
  return [...edges.values()];
}

export type Side = "left" | "right" | "top" | "bottom";

/**
 * Which sides of its two nodes a link runs between: left and right when the nodes stand side by
 * side, top and bottom when one stands over the other (a link from the right side of a node to
 * the left side of the one below it would loop around both).
 */
export function linkSides(from: Point, to: Point): { source: Side; target: Side } {
  const dx = to.x - from.x;
  const dy = to.y - from.y;
  if (Math.abs(dx) >= NODE_WIDTH) return dx > 0 ? { source: "right", target: "left" } : { source: "left", target: "right" };
  return dy >= 0 ? { source: "bottom", target: "top" } : { source: "top", target: "bottom" };
}

/** The ids hidden because an ancestor is collapsed. */
export function hiddenIds(nodes: readonly VisualNode[], collapsed: ReadonlySet<string>): Set<string> {
  const hidden = new Set<string>();
  const hide = (id: string) => {
    for (const child of childrenOf(nodes, id)) {
      if (hidden.has(child.id)) continue;
      hidden.add(child.id);
      hide(child.id);
    }
  };
  collapsed.forEach(hide);
  return hidden;
}

/** m:ss of a time in milliseconds. */
export function visualTime(startMs: number | null): string | null {
  if (startMs === null || !Number.isFinite(startMs) || startMs < 0) return null;
  const total = Math.floor(startMs / 1000);
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`;
}
