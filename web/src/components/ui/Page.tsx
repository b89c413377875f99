import type { ReactNode } from "react";
import { cn } from "./cn";

/** The frame of a screen in the signed-in shell: a centred column with room around it. */
export function Page({ children, className, wide }: { children: ReactNode; className?: string; wide?: boolean }) {
  return <div className={cn("mx-auto w-full px-6 pb-16 pt-5", wide ? "max-w-[1100px]" : "max-w-[860px]", className)}>{children}</div>;
}

/** A screen's one title, with its actions on the right. */
export function PageHeader({
  title,
  subtitle,
  actions,
  before,
}: {
  title: ReactNode;
  subtitle?: ReactNode;
  actions?: ReactNode;
  /** Above the title (a breadcrumb). */
  before?: ReactNode;
}) {
  return (
    <header className="mb-4">
      {before}
      <div className="flex flex-wrap items-center gap-3">
        <h1 className="m-0 min-w-0 flex-1 truncate text-xl font-semibold tracking-[-0.01em]">{title}</h1>
        {actions && <div className="flex items-center gap-2">{actions}</div>}
      </div>
      {subtitle && <p className="mt-1 mb-0 text-sm text-muted">{subtitle}</p>}
    </header>
  );
}

/** A small heading over a group of rows. */
export function SectionHeading({ children, aside, className }: { children: ReactNode; aside?: ReactNode; className?: string }) {
  return (
    <div className={cn("flex items-baseline gap-2 px-3 pb-1 pt-4", className)}>
      <h2 className="m-0 text-[13px] font-semibold text-fg">{children}</h2>
      {aside && <span className="text-[13px] text-muted">{aside}</span>}
    </div>
  );
}
