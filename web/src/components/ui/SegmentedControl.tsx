import { ToggleGroup } from "radix-ui";
import type { ReactNode } from "react";
import { cn } from "./cn";

export interface Segment<T extends string> {
  value: T;
  label: ReactNode;
  /** The accessible name when the label is only an icon. */
  name?: string;
}

/** One choice among a few, shown side by side. */
export function SegmentedControl<T extends string>({
  value,
  onChange,
  segments,
  label,
  className,
}: {
  value: T;
  onChange: (value: T) => void;
  segments: ReadonlyArray<Segment<T>>;
  label: string;
  className?: string;
}) {
  return (
    <ToggleGroup.Root
      type="single"
      value={value}
      // Choosing the chosen one again keeps it.
      onValueChange={(v) => v && onChange(v as T)}
      aria-label={label}
      className={cn("inline-flex items-center gap-0.5 rounded-[var(--radius-control)] bg-sunken p-0.5 border border-line", className)}
    >
      {segments.map((s) => (
        <ToggleGroup.Item
          key={s.value}
          value={s.value}
          aria-label={s.name}
          className="inline-flex h-6 items-center gap-1.5 rounded-md px-2.5 text-[13px] text-muted transition-colors duration-150 hover:text-fg data-[state=on]:bg-panel data-[state=on]:text-fg data-[state=on]:shadow-sm focus-visible:outline-2 focus-visible:outline-ring [&_svg]:size-3.5"
        >
          {s.label}
        </ToggleGroup.Item>
      ))}
    </ToggleGroup.Root>
  );
}
