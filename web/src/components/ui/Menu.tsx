import { DropdownMenu as M } from "radix-ui";
import { ChevronRight } from "lucide-react";
import type { ReactNode } from "react";
import { cn } from "./cn";

const item =
  "flex h-8 cursor-default select-none items-center gap-2 rounded-md px-2 text-sm text-fg outline-none data-[highlighted]:bg-hover data-[disabled]:opacity-40 [&_svg]:size-4 [&_svg]:text-muted";

/** A menu opened from a trigger (usually an IconButton). */
export function Menu({
  trigger,
  children,
  label,
  align = "end",
  open,
  onOpenChange,
}: {
  trigger: ReactNode;
  children: ReactNode;
  /** The accessible name of the menu. */
  label?: string;
  align?: "start" | "center" | "end";
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
}) {
  return (
    <M.Root open={open} onOpenChange={onOpenChange} modal={false}>
      <M.Trigger asChild>{trigger}</M.Trigger>
      <M.Portal>
        <M.Content
          // Floats over the page: in a see-through window (the dock) a surface of its own.
          data-tev-drawn
          align={align}
          sideOffset={4}
          collisionPadding={12}
          aria-label={label}
          className="z-50 min-w-44 rounded-[10px] border border-line bg-panel p-1 shadow-pop animate-[tev-pop-in_120ms_ease-out] data-[state=closed]:animate-none"
        >
          {children}
        </M.Content>
      </M.Portal>
    </M.Root>
  );
}

export function MenuItem({
  children,
  icon,
  onSelect,
  disabled,
  danger,
}: {
  children: ReactNode;
  icon?: ReactNode;
  onSelect: () => void;
  disabled?: boolean;
  danger?: boolean;
}) {
  return (
    <M.Item disabled={disabled} onSelect={onSelect} className={cn(item, danger && "text-danger [&_svg]:text-danger")}>
      {icon}
      {children}
    </M.Item>
  );
}

export function MenuSeparator() {
  return <M.Separator className="my-1 h-px bg-line" />;
}

export function MenuLabel({ children }: { children: ReactNode }) {
  return <M.Label className="px-2 py-1 text-xs text-muted">{children}</M.Label>;
}

/** A menu item that opens a menu of its own beside it. */
export function MenuSub({ label, icon, children }: { label: string; icon?: ReactNode; children: ReactNode }) {
  return (
    <M.Sub>
      <M.SubTrigger className={cn(item, "data-[state=open]:bg-hover")}>
        {icon}
        <span className="flex-1">{label}</span>
        <ChevronRight />
      </M.SubTrigger>
      <M.Portal>
        <M.SubContent
          // Floats over the page: in a see-through window (the dock) a surface of its own.
          data-tev-drawn
          sideOffset={4}
          collisionPadding={12}
          aria-label={label}
          className="z-50 min-w-44 rounded-[10px] border border-line bg-panel p-1 shadow-pop animate-[tev-pop-in_120ms_ease-out] data-[state=closed]:animate-none"
        >
          {children}
        </M.SubContent>
      </M.Portal>
    </M.Sub>
  );
}
