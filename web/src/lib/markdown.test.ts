// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { markdownToHtml } from "./markdown";

function dom(html: string): HTMLElement {
  const div = document.createElement("div");
  div.innerHTML = html;
  return div;
}

describe("Markdown display", () => {
  it("renders GitHub-flavoured Markdown", () => {
    const el = dom(markdownToHtml("# Title\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~"));
    expect(el.querySelector("h1")?.textContent).toBe("Title");
    expect(el.querySelectorAll("td")).toHaveLength(2);
    expect(el.querySelector("del")?.textContent).toBe("gone");
  });

  it("shows an image as its escaped alternative text", () => {
    const el = dom(markdownToHtml('![<b>chart</b> "x"](https://example.com/a.png)'));
    expect(el.querySelector("img")).toBeNull();
    expect(el.querySelector("b")).toBeNull();
    expect(el.textContent).toContain('<b>chart</b> "x"');
  });

  it("shows task boxes as disabled checkboxes labelled To-do", () => {
    const el = dom(markdownToHtml("- [x] done\n- [ ] open"));
    const boxes = [...el.querySelectorAll("input")];
    expect(boxes.map((b) => [b.type, b.disabled, b.checked, b.getAttribute("aria-label")])).toEqual([
      ["checkbox", true, true, "To-do"],
      ["checkbox", true, false, "To-do"],
    ]);
  });

  it.each([
    ["script", "<script>alert(1)</script>hi", "script"],
    ["iframe", '<iframe src="https://x"></iframe>', "iframe"],
    ["svg", "<svg><circle/></svg>", "svg"],
    ["form", '<form action="https://x"><button>go</button></form>', "form"],
    ["style", "<style>body{}</style>", "style"],
    ["raw img", '<img src="https://x/p.png" onerror="alert(1)">', "img"],
    ["video", '<video src="x"></video>', "video"],
  ])("removes %s", (_name, input, tag) => {
    expect(dom(markdownToHtml(input)).querySelector(tag)).toBeNull();
  });

  it.each([
    ["inline handler", '<a href="https://x" onclick="alert(1)">a</a>', "onclick"],
    ["style", '<p style="color:red">a</p>', "style"],
    ["ping", '<a href="https://x" ping="https://track">a</a>', "ping"],
  ])("removes the attribute: %s", (_name, input, attr) => {
    const el = dom(markdownToHtml(input));
    expect(el.querySelector(`[${attr}]`)).toBeNull();
  });

  it.each([
    ["[x](javascript:alert(1))", null],
    ["[x](data:text/html,hi)", null],
    ["[x](/meetings/1)", null],
    ["[x](https://example.com/a)", "https://example.com/a"],
  ])("keeps only http(s) link addresses: %s", (input, href) => {
    const a = dom(markdownToHtml(input)).querySelector("a")!;
    expect(a.getAttribute("href")).toBe(href);
    if (href) expect([a.target, a.rel]).toEqual(["_blank", "noopener noreferrer"]);
  });
});
