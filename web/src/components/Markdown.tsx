import { useMemo } from "react";
import { markdownToHtml } from "../lib/markdown";

export type MarkdownLook = "article" | "message" | "answer";

/** Shows Markdown from the service; the HTML is sanitised before it reaches the page. */
export function Markdown({ text, look = "article", className }: { text: string; look?: MarkdownLook; className?: string }) {
  const html = useMemo(() => markdownToHtml(text), [text]);
  return (
    <div
      className={["tev-markdown", `tev-markdown-${look}`, className].filter(Boolean).join(" ")}
      data-look={look}
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}
