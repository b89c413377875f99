// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { allowsContextMenu } from "./contextMenu";

afterEach(() => {
  document.body.innerHTML = "";
});

function el(html: string): Element {
  document.body.innerHTML = html;
  return document.body.querySelector("[data-target]") ?? document.body.firstElementChild!;
}

describe("context menu policy", () => {
  it.each([
    ["a notes text area", '<textarea data-target></textarea>', true],
    ["a read-only text area", "<textarea readonly data-target></textarea>", false],
    ["a disabled input", '<input type="text" disabled data-target>', false],
    ["a search input", '<input type="search" data-target>', true],
    ["an email input", '<input type="email" data-target>', true],
    ["a checkbox", '<input type="checkbox" data-target>', false],
    ["a submit button input", '<input type="submit" data-target>', false],
    ["a plain paragraph without selection", "<p data-target>hello</p>", false],
    ["a link without selection", '<a href="https://x" data-target>x</a>', false],
    ["an image", '<img alt="" data-target>', false],
  ])("%s -> %s", (_name, html, allowed) => {
    expect(allowsContextMenu(el(html), 1, 1)).toBe(allowed);
  });
});
