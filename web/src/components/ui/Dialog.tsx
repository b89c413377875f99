import { Dialog as D } from "radix-ui";
import { X } from "lucide-react";
import type { ReactNode } from "react";
import { cn } from "./cn";

export interface DialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  /** Buttons at the bottom, right-aligned. */
  footer?: ReactNode;
  width?: "sm" | "md" | "lg";
  className?: string;
  /** Hides the title from the eyes (it still names the dialog). */
  hideTitle?: boolean;
  /** False keeps the dialog open on a click outside it (Escape and Close still close it). */
  closeOnOutsideClick?: boolean;
}

const widths = { sm: "w-[min(400px,calc(100vw-32px))]", md: "w-[min(480px,calc(100vw-32px))]", lg: "w-[min(640px,calc(100vw-32px))]" };

export const DialogClose = D.Close;

/** A modal dialog: focus stays inside, Escape and a click outside close it. */
export function Dialog({ open, onOpenChange, title, description, children, footer, width = "md", className, hideTitle, closeOnOutsideClick = true }: DialogProps) {
  return (
    <D.Root open={open} onOpenChange={onOpenChange}>
      <D.Portal>
        <D.Overlay className="fixed inset-0 z-40 bg-overlay animate-[tev-fade-in_150ms_ease-out] data-[state=closed]:animate-none" />
        <D.Content
          onInteractOutside={closeOnOutsideClick ? undefined : (e) => e.preventDefault()}
          aria-describedby={description ? undefined : undefined}
          className={cn(
            "fixed left-1/2 top-[12vh] z-50 max-h-[76vh] -translate-x-1/2 overflow-auto rounded-[14px] border border-line bg-panel p-5 shadow-pop animate-[tev-pop-in_150ms_ease-out] data-[state=closed]:animate-none focus:outline-none",
            widths[width],
            className,
          )}
        >
          <div className={cn("mb-4 flex items-start gap-3", hideTitle && "sr-only")}>
            <div className="min-w-0 flex-1">
              <D.Title className="m-0 text-base font-semibold">{title}</D.Title>
              {description && <D.Description className="mt-1 text-sm text-muted">{description}</D.Description>}
            </div>
            <D.Close
              aria-label="Close"
              className="-mr-1 -mt-1 inline-flex size-7 items-center justify-center rounded-md text-muted hover:bg-hover hover:text-fg focus-visible:outline-2 focus-visible:outline-ring"
            >
              <X className="size-4" />
            </D.Close>
          </div>
          {hideTitle && <D.Title className="sr-only">{title}</D.Title>}
          {!description && <D.Description className="sr-only" />}
          {children}
          {footer && <div className="mt-5 flex flex-wrap items-center justify-end gap-2">{footer}</div>}
        </D.Content>
      </D.Portal>
    </D.Root>
  );
}

/** A sheet sliding in from the right edge (a right-hand panel in narrow windows). */
export function Sheet({
  open,
  onOpenChange,
  title,
  children,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: string;
  children: ReactNode;
}) {
  return (
    <D.Root open={open} onOpenChange={onOpenChange}>
      <D.Portal>
        <D.Overlay className="fixed inset-0 z-40 bg-overlay animate-[tev-fade-in_150ms_ease-out] data-[state=closed]:animate-none" />
        <D.Content className="fixed inset-y-0 right-0 z-50 flex w-[min(340px,92vw)] flex-col border-l border-line bg-panel shadow-pop animate-[tev-fade-in_150ms_ease-out] data-[state=closed]:animate-none focus:outline-none">
          <div className="flex h-12 items-center justify-between border-b border-line px-4">
            <D.Title className="m-0 text-sm font-semibold">{title}</D.Title>
            <D.Description className="sr-only">{title}</D.Description>
            <D.Close
              aria-label="Close"
              className="inline-flex size-7 items-center justify-center rounded-md text-muted hover:bg-hover hover:text-fg"
            >
              <X className="size-4" />
            </D.Close>
          </div>
          <div className="min-h-0 flex-1 overflow-auto p-4">{children}</div>
        </D.Content>
      </D.Portal>
    </D.Root>
  );
}
