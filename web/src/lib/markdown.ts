// Markdown written by the service, converted as GitHub-flavoured Markdown and sanitised.
import DOMPurify from "dompurify";
import { Marked, type Tokens } from "marked";
import { httpUrl } from "./links";

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (ch) => `&#${ch.charCodeAt(0)};`);
}

const marked = new Marked({ gfm: true, async: false });
marked.use({
  renderer: {
    // An image shows as its alternative text; nothing is fetched.
    image({ text }: Tokens.Image) {
      return escapeHtml(text);
    },
    checkbox({ checked }: Tokens.Checkbox) {
      return `<input type="checkbox" disabled aria-label="To-do"${checked ? " checked" : ""}> `;
    },
  },
});

const FORBID_TAGS = ["img", "picture", "source", "video", "audio", "track", "style", "link", "meta", "object", "embed", "iframe", "form", "svg", "math"];
const FORBID_ATTR = ["src", "srcset", "poster", "background", "style", "action", "formaction", "ping"];

let hooked = false;
function purifier() {
  if (!hooked) {
    hooked = true;
    // Links keep only http(s) addresses and open outside the page.
    DOMPurify.addHook("afterSanitizeAttributes", (node) => {
      if (node.tagName === "A") {
        const href = httpUrl(node.getAttribute("href"));
        if (href === null) {
          node.removeAttribute("href");
        } else {
          node.setAttribute("href", href);
          node.setAttribute("target", "_blank");
          node.setAttribute("rel", "noopener noreferrer");
        }
      }
    });
  }
  return DOMPurify;
}

export function sanitizeHtml(html: string): string {
  return purifier().sanitize(html, {
    USE_PROFILES: { html: true },
    FORBID_TAGS,
    FORBID_ATTR,
  }) as string;
}

export function markdownToHtml(markdown: string): string {
  return sanitizeHtml(marked.parse(markdown) as string);
}
