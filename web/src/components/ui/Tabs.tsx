import { Tabs as T } from "radix-ui";
import type { ReactNode } from "react";
import { cn } from "./cn";

export function Tabs({
  value,
  onValueChange,
  children,
  className,
}: {
  value: string;
  onValueChange: (value: string) => void;
  children: ReactNode;
  className?: string;
}) {
  return (
    <T.Root value={value} onValueChange={onValueChange} className={className}>
      {children}
    </T.Root>
  );
}

export function TabList({ children, label, className }: { children: ReactNode; label: string; className?: string }) {
  return (
    <T.List aria-label={label} className={cn("flex items-center gap-1 border-b border-line", className)}>
      {children}
    </T.List>
  );
}

export function Tab({ value, children }: { value: string; children: ReactNode }) {
  return (
    <T.Trigger
      value={value}
      className="-mb-px inline-flex h-9 items-center gap-1.5 border-b-2 border-transparent px-2.5 text-sm text-muted transition-colors duration-150 hover:text-fg data-[state=active]:border-fg data-[state=active]:text-fg focus-visible:outline-2 focus-visible:outline-ring"
    >
      {children}
    </T.Trigger>
  );
}

export function TabPanel({ value, children, className }: { value: string; children: ReactNode; className?: string }) {
  return (
    <T.Content value={value} className={cn("focus:outline-none", className)}>
      {children}
    </T.Content>
  );
}
