// The summary as the notes editor reads and writes it. Markdown in: inline HTML is escaped as
// text except "<u>" and "</u>", the HTML is sanitised, and links keep only http, https and
// mailto addresses. Markdown out: the editor's document written back, lists indented by 2
// spaces, underline as "<u>…</u>".
import DOMPurify from "dompurify";
import { Marked, type Tokens } from "marked";

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (ch) => `&#${ch.charCodeAt(0)};`);
}

/** An address a summary link may keep: http, https or mailto. */
export function linkAddress(value: unknown): string | null {
  if (typeof value !== "string" || value.trim() === "") return null;
  try {
    const url = new URL(value.trim());
    return ["http:", "https:", "mailto:"].includes(url.protocol) ? url.href : null;
  } catch {
    return null;
  }
}

/** A typed address as a link: "https" when no scheme is typed; null when it cannot be one. */
export function typedLink(text: string): string | null {
  const t = text.trim();
  if (t === "") return null;
  return linkAddress(/^[a-z][a-z0-9+.-]*:/i.test(t) ? t : `https://${t}`);
}

const UNDERLINE_TAG = /^<\/?u>$/i;

const marked = new Marked({ gfm: true, async: false });
marked.use({
  renderer: {
    // Only the underline tags pass; any other HTML is shown as the text it is.
    html({ text }: Tokens.HTML | Tokens.Tag) {
      return UNDERLINE_TAG.test(text.trim()) ? text.trim().toLowerCase() : escapeHtml(text);
    },
    image({ text }: Tokens.Image) {
      return escapeHtml(text);
    },
    checkbox({ checked }: Tokens.Checkbox) {
      return checked ? "[x] " : "[ ] ";
    },
  },
});

const EDITOR_TAGS = [
  "p", "h1", "h2", "h3", "h4", "strong", "b", "em", "i", "u", "s", "del", "code", "pre", "blockquote",
  "ul", "ol", "li", "table", "thead", "tbody", "tr", "th", "td", "a", "hr", "br",
];

/** Sanitises HTML for the editor: its own tags only, links with safe addresses only. */
export function sanitizeForEditor(html: string): string {
  const clean = DOMPurify.sanitize(html, { ALLOWED_TAGS: EDITOR_TAGS, ALLOWED_ATTR: ["href", "start", "class", "data-checked", "data-type"], RETURN_DOM_FRAGMENT: true }) as DocumentFragment;
  // A class stays only as a code block's language.
  for (const el of Array.from(clean.querySelectorAll("[class]"))) {
    if (el.tagName !== "CODE" || !/^language-[\w+#-]+$/.test(el.getAttribute("class") ?? "")) el.removeAttribute("class");
  }
  for (const a of Array.from(clean.querySelectorAll("a"))) {
    const href = linkAddress(a.getAttribute("href"));
    if (href === null) a.removeAttribute("href");
    else a.setAttribute("href", href);
  }
  // Task items: "[ ] " or "[x] " at the start of a list item becomes the editor's to-do item.
  for (const li of Array.from(clean.querySelectorAll("li"))) {
    const first = li.firstChild?.nodeType === 3 ? li.firstChild : li.firstElementChild?.tagName === "P" ? li.firstElementChild.firstChild : null;
    const m = first && first.nodeType === 3 ? /^\[( |x|X)\] /.exec(first.textContent ?? "") : null;
    if (!m || !first) continue;
    first.textContent = (first.textContent ?? "").slice(4);
    li.setAttribute("data-type", "taskItem");
    li.setAttribute("data-checked", m[1] === " " ? "false" : "true");
    li.parentElement?.setAttribute("data-type", "taskList");
  }
  const holder = document.createElement("div");
  holder.appendChild(clean);
  return holder.innerHTML;
}

export function markdownToEditorHtml(markdown: string): string {
  return sanitizeForEditor(marked.parse(markdown) as string);
}

// --- The title heading -------------------------------------------------------------------------

function plainTitle(text: string): string {
  return text.replace(/[*_`]/g, "").trim().toLowerCase();
}

/** Splits off a leading heading that repeats the meeting title (ignoring "*", "_", "`" and case). */
export function splitTitleHeading(markdown: string, title: string): { heading: string; body: string } {
  const m = /^\s*(#{1,6}[ \t]+([^\n]*?)[ \t#]*)(?:\n|$)/.exec(markdown);
  if (m && title.trim() !== "" && plainTitle(m[2]) === plainTitle(title)) {
    return { heading: m[1], body: markdown.slice(m[0].length).replace(/^\s*\n/, "") };
  }
  return { heading: "", body: markdown };
}

export function joinTitleHeading(heading: string, body: string): string {
  return heading === "" ? body : `${heading}\n\n${body}`;
}

// --- Entities of the person's own notes ---------------------------------------------------------

const ENTITIES: Record<string, string> = { "&lt;": "<", "&gt;": ">", "&quot;": '"', "&#x27;": "'", "&#39;": "'", "&amp;": "&" };

/** Decodes the six entities once, in a single pass ("&amp;lt;" stays "&lt;"); shown as text. */
export function decodeNoteEntities(text: string): string {
  return text.replace(/&(?:lt|gt|quot|amp|#x27|#39);/g, (e) => ENTITIES[e]);
}

// --- The editor's document as Markdown ----------------------------------------------------------

export interface PMNode {
  type: string;
  attrs?: Record<string, unknown>;
  content?: PMNode[];
  text?: string;
  marks?: Array<{ type: string; attrs?: Record<string, unknown> }>;
}

const MARK_ORDER = ["link", "bold", "italic", "strike", "underline", "code"] as const;

function escapeText(text: string): string {
  return text
    .replace(/[\\`*_[\]<~|]/g, (c) => `\\${c}`)
    .replace(/&(?=#?[a-zA-Z0-9]+;)/g, "&amp;");
}

function escapeLineStart(line: string): string {
  return line.replace(/^(\s*)([#>+-]|\d+[.)])(?=\s|$)/, (_m, ws: string, mark: string) => `${ws}${mark.replace(/^(\d+)([.)])$/, "$1\\$2").replace(/^([#>+-])$/, "\\$1")}`);
}

function markOpen(mark: { type: string; attrs?: Record<string, unknown> }): string {
  switch (mark.type) {
    case "bold":
      return "**";
    case "italic":
      return "*";
    case "strike":
      return "~~";
    case "underline":
      return "<u>";
    case "link":
      return "[";
    default:
      return "";
  }
}

function markClose(mark: { type: string; attrs?: Record<string, unknown> }): string {
  switch (mark.type) {
    case "bold":
      return "**";
    case "italic":
      return "*";
    case "strike":
      return "~~";
    case "underline":
      return "</u>";
    case "link": {
      const href = linkAddress(mark.attrs?.href) ?? "";
      return `](${href.replace(/[()\s]/g, (c) => encodeURIComponent(c))})`;
    }
    default:
      return "";
  }
}

function sameMark(a: { type: string; attrs?: Record<string, unknown> }, b: { type: string; attrs?: Record<string, unknown> }): boolean {
  return a.type === b.type && (a.type !== "link" || a.attrs?.href === b.attrs?.href);
}

function codeSpan(text: string): string {
  const longest = Math.max(0, ...(text.match(/`+/g) ?? []).map((r) => r.length));
  const fence = "`".repeat(longest + 1);
  const pad = text.startsWith("`") || text.endsWith("`") ? " " : "";
  return `${fence}${pad}${text}${pad}${fence}`;
}

/** Inline content with marks opened and closed around runs, white space kept outside them. */
function inline(nodes: readonly PMNode[] = []): string {
  let out = "";
  const open: Array<{ type: string; attrs?: Record<string, unknown> }> = [];
  const closeTo = (keep: number) => {
    while (open.length > keep) out += markClose(open.pop()!);
  };
  for (const node of nodes) {
    if (node.type === "hardBreak") {
      closeTo(0);
      out += "\\\n";
      continue;
    }
    if (node.type !== "text" || !node.text) continue;
    const marks = MARK_ORDER.flatMap((t) => (node.marks ?? []).filter((m) => m.type === t));
    const code = marks.find((m) => m.type === "code");
    const wrapping = marks.filter((m) => m.type !== "code");
    let keep = 0;
    while (keep < open.length && keep < wrapping.length && sameMark(open[keep], wrapping[keep])) keep++;
    const lead = /^\s*/.exec(node.text)![0];
    const trail = node.text.length > lead.length ? /\s*$/.exec(node.text)![0] : "";
    const core = node.text.slice(lead.length, node.text.length - trail.length);
    closeTo(keep);
    out += lead;
    if (core === "") continue;
    for (const m of wrapping.slice(keep)) {
      out += markOpen(m);
      open.push(m);
    }
    out += code ? codeSpan(core) : escapeText(core);
    if (trail !== "") {
      closeTo(0);
      out += trail;
    }
  }
  closeTo(0);
  return out;
}


function listItem(item: PMNode, marker: string): string {
  const body = blocks(item.content ?? [], true);
  const [first, ...rest] = body.split("\n");
  // Bullets and to-dos nest by 2 spaces; a numbered item's content starts after its number.
  const pad = " ".repeat(marker.startsWith("- ") ? 2 : marker.length);
  return [marker + first, ...rest.map((l) => (l === "" ? l : pad + l))].join("\n");
}

function tableRow(row: PMNode): string[] {
  return (row.content ?? []).map((cell) =>
    (cell.content ?? [])
      .map((p) => inline(p.content))
      .join(" ")
      .replace(/\n/g, " "),
  );
}

function block(node: PMNode): string {
  switch (node.type) {
    case "paragraph":
      return escapeLineStart(inline(node.content));
    case "heading": {
      const level = Math.min(4, Math.max(1, Number(node.attrs?.level) || 1));
      return `${"#".repeat(level)} ${inline(node.content)}`;
    }
    case "blockquote":
      return blocks(node.content ?? [])
        .split("\n")
        .map((l) => (l === "" ? ">" : `> ${l}`))
        .join("\n");
    case "codeBlock": {
      const text = (node.content ?? [])
        .map((t) => t.text ?? "")
        .join("")
        .replace(/\n$/, "");
      const fence = "`".repeat(Math.max(3, ...(text.match(/`{3,}/g) ?? []).map((r) => r.length + 1)));
      const lang = typeof node.attrs?.language === "string" ? node.attrs.language : "";
      return `${fence}${lang}\n${text}\n${fence}`;
    }
    case "horizontalRule":
      return "---";
    case "bulletList":
      return (node.content ?? []).map((item) => listItem(item, "- ")).join("\n");
    case "orderedList": {
      const start = Number(node.attrs?.start) || 1;
      return (node.content ?? []).map((item, i) => listItem(item, `${start + i}. `)).join("\n");
    }
    case "taskList":
      return (node.content ?? []).map((item) => listItem(item, item.attrs?.checked ? "- [x] " : "- [ ] ")).join("\n");
    case "table": {
      const rows = (node.content ?? []).map(tableRow);
      if (rows.length === 0) return "";
      const width = Math.max(...rows.map((r) => r.length));
      const line = (cells: string[]) => `| ${Array.from({ length: width }, (_, i) => (cells[i] ?? "").replace(/\|/g, "\\|")).join(" | ")} |`;
      return [line(rows[0]), `| ${Array(width).fill("---").join(" | ")} |`, ...rows.slice(1).map(line)].join("\n");
    }
    default:
      return node.content ? blocks(node.content) : "";
  }
}

/** Blocks separated by a blank line (tight inside list items). */
function blocks(nodes: readonly PMNode[], tight = false): string {
  return nodes
    .map(block)
    .filter((b) => b !== "")
    .join(tight ? "\n" : "\n\n");
}

export function docToMarkdown(doc: PMNode): string {
  return blocks(doc.content ?? []).replace(/\n{3,}/g, "\n\n").trim();
}
