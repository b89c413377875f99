// @vitest-environment jsdom
import { Editor } from "@tiptap/core";
import { describe, expect, it } from "vitest";
import { editorExtensions } from "./editorExtensions";
import {
  decodeNoteEntities,
  docToMarkdown,
  joinTitleHeading,
  markdownToEditorHtml,
  splitTitleHeading,
  typedLink,
  type PMNode,
} from "./summaryMarkdown";

function roundTrip(markdown: string): string {
  const editor = new Editor({ extensions: editorExtensions(), content: markdownToEditorHtml(markdown) });
  const out = docToMarkdown(editor.getJSON() as PMNode);
  editor.destroy();
  return out;
}

function textOf(html: string): string {
  const el = document.createElement("div");
  el.innerHTML = html;
  return (el.textContent ?? "").trim();
}

describe("summary Markdown into the editor", () => {
  it.each([
    ["underline passes", "a <u>b</u> c", /<u>b<\/u>/],
    ["other inline HTML is text", 'a <b onclick="x()">b</b>', /&lt;b onclick="x\(\)"&gt;b&lt;\/b&gt;/],
    ["a script block is text", "<script>alert(1)</script>", /&lt;script&gt;/],
    ["an image is its alternative text", "![chart](https://example.com/c.png)", /^<p>chart<\/p>/],
    ["an http link stays", "[site](https://example.com/a)", /<a href="https:\/\/example.com\/a">site<\/a>/],
    ["a mailto link stays", "[mail](mailto:a@example.com)", /<a href="mailto:a@example.com">mail<\/a>/],
  ])("%s", (_name, markdown, html) => {
    expect(markdownToEditorHtml(markdown)).toMatch(html);
  });

  it.each([
    ["[x](javascript:alert(1))"],
    ["[x](data:text/html,hi)"],
    ['<a href="javascript:alert(1)">x</a>'],
  ])("drops the address of %s", (markdown) => {
    const el = document.createElement("div");
    el.innerHTML = markdownToEditorHtml(markdown);
    for (const a of Array.from(el.querySelectorAll("a"))) expect(a.getAttribute("href")).toBeNull();
    expect(el.textContent).toContain("x");
  });

  it("decodes entities once and shows them as text", () => {
    expect(textOf(markdownToEditorHtml("&lt;b&gt; &amp;lt;i&amp;gt; &#x3C;u&#x3E;"))).toBe("<b> &lt;i&gt; <u>");
    expect(markdownToEditorHtml("&lt;u&gt;x")).not.toContain("<u>");
  });

  it("takes a typed address as https unless it names a safe scheme", () => {
    expect(typedLink("example.com/a")).toBe("https://example.com/a");
    expect(typedLink("mailto:a@b.c")).toBe("mailto:a@b.c");
    expect(typedLink("javascript:alert(1)")).toBeNull();
    expect(typedLink("  ")).toBeNull();
  });
});

describe("the editor's document as Markdown", () => {
  it.each([
    ["headings and marks", "## Plan\n\n**bold** *it* ~~gone~~ <u>under</u> `co*de` [link](https://example.com/)"],
    ["nested bullets by 2 spaces", "- one\n  - two\n    - three\n- four"],
    ["numbered", "1. first\n2. second"],
    ["nested to-dos", "- [ ] open\n  - [x] done inside\n- [x] done"],
    ["quote, rule and code", "> quoted\n\n---\n\n```ts\nconst a = 1;\n```"],
    ["a table", "| Who | What |\n| --- | --- |\n| Dana | Deck |"],
    ["characters Markdown would read", "2\\*3 is not \\_emphasis\\_ and \\<b> is text &amp;lt;"],
  ])("keeps %s", (_name, markdown) => {
    expect(roundTrip(markdown)).toBe(markdown);
  });

  it("keeps white space outside marks and merges runs", () => {
    const doc: PMNode = {
      type: "doc",
      content: [
        {
          type: "paragraph",
          content: [
            { type: "text", text: "a " },
            { type: "text", text: "bold ", marks: [{ type: "bold" }] },
            { type: "text", text: "both", marks: [{ type: "bold" }, { type: "italic" }] },
            { type: "text", text: " end" },
          ],
        },
      ],
    };
    expect(docToMarkdown(doc)).toBe("a **bold** ***both*** end");
  });
});

describe("title heading and the person's notes", () => {
  it("cuts a heading that repeats the title and puts it back", () => {
    const { heading, body } = splitTitleHeading("# **Weekly `Sync`**\n\nBody text", "weekly sync");
    expect(heading).toBe("# **Weekly `Sync`**");
    expect(body).toBe("Body text");
    expect(joinTitleHeading(heading, "New body")).toBe("# **Weekly `Sync`**\n\nNew body");
    expect(splitTitleHeading("# Other\n\nBody", "Weekly sync")).toEqual({ heading: "", body: "# Other\n\nBody" });
  });

  it("decodes the six entities in one pass", () => {
    expect(decodeNoteEntities("&lt;b&gt; &quot;x&quot; it&#x27;s it&#39;s &amp;lt; &amp;amp; &nbsp;")).toBe(
      '<b> "x" it\'s it\'s &lt; &amp; &nbsp;',
    );
  });
});
