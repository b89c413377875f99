import { Popover as P } from "radix-ui";
import type { ReactNode } from "react";
import { cn } from "./cn";

export const PopoverClose = P.Close;

export function Popover({
  trigger,
  children,
  open,
  onOpenChange,
  align = "start",
  side = "bottom",
  label,
  className,
  onOpenAutoFocus,
}: {
  trigger: ReactNode;
  children: ReactNode;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  align?: "start" | "center" | "end";
  side?: "top" | "right" | "bottom" | "left";
  /** The accessible name of the popover's content. */
  label?: string;
  className?: string;
  /** Where focus goes on opening (default: the first control). */
  onOpenAutoFocus?: (event: Event) => void;
}) {
  return (
    <P.Root open={open} onOpenChange={onOpenChange}>
      <P.Trigger asChild>{trigger}</P.Trigger>
      <P.Portal>
        <P.Content
          // Floats over the page: in a see-through window (the dock) a surface of its own.
          data-tev-drawn
          align={align}
          side={side}
          sideOffset={6}
          collisionPadding={12}
          aria-label={label}
          onOpenAutoFocus={onOpenAutoFocus}
          className={cn(
            // Never taller than the room the window leaves it: a short window scrolls the popover
            // instead of pushing its top (often its search field) out of sight.
            "z-50 max-h-[var(--radix-popover-content-available-height)] overflow-y-auto rounded-[var(--radius-card)] border border-line bg-panel p-3 text-fg shadow-pop animate-[tev-pop-in_150ms_ease-out] data-[state=closed]:animate-none focus:outline-none",
            className,
          )}
        >
          {children}
        </P.Content>
      </P.Portal>
    </P.Root>
  );
}
