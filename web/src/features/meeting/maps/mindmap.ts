// The mind map's tree, built from a summary's Markdown. The parser takes no raw HTML and loads no
// plugins (the stock ones fetch scripts and styles from the network), an image becomes its
// escaped alternative text, and every node's HTML is sanitised before the view draws it.
import { Transformer } from "markmap-lib/no-plugins";
import type { IPureNode } from "markmap-common";
import { sanitizeHtml } from "../../../lib/markdown";

export { mindmapSource } from "./source";

export const ROOT_COLOR = "#8b949e";
export const BRANCH_COLORS = ["#3a9e8f", "#5b86d6", "#8e72d6", "#d06b95", "#4f9d63", "#c7902e"] as const;

/** List items marked as tasks show a box character in place of "[ ]" / "[x]". */
export function replaceTaskBoxes(markdown: string): string {
  return markdown.replace(/^(\s*(?:[-*+]|\d+[.)])\s+)\[( |x|X)\](?=\s|$)/gm, (_m, lead: string, mark: string) => `${lead}${mark === " " ? "☐" : "☑"}`);
}

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (ch) => `&#${ch.charCodeAt(0)};`);
}

let transformer: Transformer | null = null;

function mapTransformer(): Transformer {
  if (transformer === null) {
    transformer = new Transformer([]);
    const md = transformer.md;
    md.set({ html: false });
    md.renderer.rules.image = (tokens: Array<{ content: string }>, i: number) => escapeHtml(tokens[i].content);
    // The map's parser makes nodes of headings and lists only; a heading's other blocks are either
    // dropped (prose) or, for tables and code, take the place of the heading's lists. So a section
    // written as prose would hang empty, and a table after a to-do list would hide the to-dos.
    // Every top-level block that is not a heading or a list becomes a leaf of its heading instead.
    type Token = { level: number; hidden: boolean };
    type Renderer = { renderToken(tokens: Token[], i: number, options: unknown): string };
    type Rule = (tokens: Token[], i: number, options: unknown, env: unknown, self: Renderer) => string;
    const renderer = md.renderer as unknown as { rules: Record<string, Rule | undefined> };
    const asLeaf = (type: string, edge: "open" | "close" | "both") => {
      const own = renderer.rules[type];
      const rule: Rule = (tokens, i, options, env, self) => {
        const html = own ? own(tokens, i, options, env, self) : self.renderToken(tokens, i, options);
        if (tokens[i].level !== 0 || tokens[i].hidden) return html;
        return `${edge === "close" ? "" : "<ul><li>"}${html}${edge === "open" ? "" : "</li></ul>\n"}`;
      };
      renderer.rules[type] = rule;
    };
    for (const block of ["paragraph", "table", "blockquote"]) {
      asLeaf(`${block}_open`, "open");
      asLeaf(`${block}_close`, "close");
    }
    asLeaf("fence", "both");
    asLeaf("code_block", "both");
  }
  return transformer;
}

export interface MapNode extends IPureNode {
  payload: { branch: number | null; fold?: number };
  children: MapNode[];
}

/** A node's children with the content-less list wrappers between them lifted out. */
function ownChildren(node: IPureNode): IPureNode[] {
  return node.children.flatMap((child) => (child.content.trim() === "" && child.children.length > 0 ? ownChildren(child) : [child]));
}

function clean(node: IPureNode, branch: number | null): MapNode {
  return {
    content: sanitizeHtml(node.content),
    payload: { ...(node.payload ?? {}), branch },
    children: ownChildren(node).map((child, i) => clean(child, branch ?? i)),
  };
}

/** The tree of a summary's Markdown; null when there is nothing to draw. */
export function buildMindmap(markdown: string): MapNode | null {
  const source = replaceTaskBoxes(markdown.trim());
  if (source === "") return null;
  const { root } = mapTransformer().transform(source);
  return clean(root, null);
}

/** The colour of a node: the root grey, each first-level branch its own colour, shared below it. */
export function nodeColor(node: { payload?: { branch?: unknown } }): string {
  const branch = node.payload?.branch;
  return typeof branch === "number" ? BRANCH_COLORS[branch % BRANCH_COLORS.length] : ROOT_COLOR;
}

/** A meeting title made safe as a file name: at most 80 characters, "Mind map" when empty. */
export function safeTitle(title: string): string {
  const cleaned = title
    .replace(/[\\/:*?"<>|]/g, " ")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, 80)
    .trim();
  return cleaned === "" ? "Mind map" : cleaned;
}

export function mindmapFileName(title: string, extension: "png" | "svg" | "md"): string {
  return `${safeTitle(title)} - mind map.${extension}`;
}

export function visualFileName(title: string, templateLabel: string, extension: "png" | "svg"): string {
  return `${safeTitle(title)} - ${templateLabel}.${extension}`;
}
