import { AlertCircle } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "./Button";
import { cn } from "./cn";

/** What a screen shows when it has nothing: a title, a line of text and one action. */
export function EmptyState({
  icon,
  title,
  text,
  action,
  className,
}: {
  icon?: ReactNode;
  title: ReactNode;
  text?: ReactNode;
  action?: ReactNode;
  className?: string;
}) {
  return (
    <div className={cn("mx-auto flex max-w-sm flex-col items-center px-4 py-12 text-center", className)}>
      {icon && <div className="mb-3 flex size-10 items-center justify-center rounded-full bg-sunken text-muted [&_svg]:size-5">{icon}</div>}
      <h2 className="m-0 text-[15px] font-semibold">{title}</h2>
      {text && <p className="mt-1 mb-0 text-sm text-muted">{text}</p>}
      {action && <div className="mt-4 flex gap-2">{action}</div>}
    </div>
  );
}

/** A failed read: what went wrong and "Try again". */
export function ErrorState({
  title,
  text,
  onRetry,
  retryLabel = "Try again",
  className,
  compact,
}: {
  title: ReactNode;
  text?: ReactNode;
  onRetry?: () => void;
  retryLabel?: string;
  className?: string;
  compact?: boolean;
}) {
  if (compact) {
    return (
      <div role="alert" className={cn("flex items-center gap-2 px-2 py-1.5 text-[13px] text-muted", className)}>
        <AlertCircle className="size-4 shrink-0 text-danger" aria-hidden="true" />
        <span className="min-w-0 flex-1">{title}</span>
        {onRetry && (
          <Button size="sm" variant="ghost" onClick={onRetry}>
            {retryLabel}
          </Button>
        )}
      </div>
    );
  }
  return (
    <div role="alert" className={cn("mx-auto flex max-w-sm flex-col items-center px-4 py-12 text-center", className)}>
      <div className="mb-3 flex size-10 items-center justify-center rounded-full bg-danger-soft text-danger">
        <AlertCircle className="size-5" aria-hidden="true" />
      </div>
      <h2 className="m-0 text-[15px] font-semibold">{title}</h2>
      {text && <p className="mt-1 mb-0 text-sm text-muted">{text}</p>}
      {onRetry && (
        <Button className="mt-4" onClick={onRetry}>
          {retryLabel}
        </Button>
      )}
    </div>
  );
}

export function Skeleton({ className }: { className?: string }) {
  return <div aria-hidden="true" className={cn("rounded-md bg-hover animate-[tev-shimmer_1.4s_ease-in-out_infinite]", className)} />;
}

/** Placeholder rows of a list while it loads. */
export function SkeletonRows({ rows = 6, label = "Loading" }: { rows?: number; label?: string }) {
  return (
    <div role="status" aria-label={label} aria-busy="true" className="grid gap-1">
      {Array.from({ length: rows }, (_, i) => (
        <div key={i} className="flex h-11 items-center gap-3 px-3">
          <Skeleton className="h-3.5 flex-1 max-w-[55%]" />
          <Skeleton className="ml-auto h-3 w-16" />
          <Skeleton className="h-3 w-10" />
        </div>
      ))}
    </div>
  );
}
