import { Tooltip as T } from "radix-ui";
import type { ReactNode } from "react";

/** Wraps the page once, so every tooltip shares one delay. */
export function TooltipProvider({ children }: { children: ReactNode }) {
  return (
    <T.Provider delayDuration={400} skipDelayDuration={200}>
      {children}
    </T.Provider>
  );
}

export function Tooltip({
  content,
  shortcut,
  side = "top",
  children,
}: {
  content: ReactNode;
  shortcut?: ReactNode;
  side?: "top" | "right" | "bottom" | "left";
  children: ReactNode;
}) {
  return (
    <T.Root>
      <T.Trigger asChild>{children}</T.Trigger>
      <T.Portal>
        <T.Content
          // Floats over the page: in a see-through window (the dock) a surface of its own.
          data-tev-drawn
          side={side}
          sideOffset={6}
          // The trigger's own name already says this; the tooltip is for the eyes only.
          aria-hidden="true"
          className="z-50 flex items-center gap-2 rounded-md bg-fg px-2 py-1 text-xs text-bg shadow-pop animate-[tev-fade-in_150ms_ease-out] data-[state=closed]:animate-none"
        >
          {content}
          {shortcut && <span className="opacity-70">{shortcut}</span>}
        </T.Content>
      </T.Portal>
    </T.Root>
  );
}
