// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, it } from "vitest";
import { MindMapPreview } from "./MapsView";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

it("a summary with nothing to draw gives the mind map's own empty text", () => {
  const host = document.createElement("div");
  const root = createRoot(host);
  act(() => root.render(<MindMapPreview source={"  \n "} onExpand={() => {}} />));
  expect(host.textContent).toBe("No mind map yet. Generate or regenerate a summary to create one.");
  act(() => root.unmount());
});
