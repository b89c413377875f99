import type { InputHTMLAttributes, ReactNode, Ref, TextareaHTMLAttributes } from "react";
import { useId } from "react";
import { cn } from "./cn";

const field =
  "w-full rounded-[var(--radius-control)] border border-line-strong bg-panel px-2.5 text-sm text-fg placeholder:text-faint transition-colors duration-150 hover:border-faint focus-visible:border-ring focus-visible:outline-2 focus-visible:outline-offset-0 focus-visible:outline-ring/30 disabled:opacity-50 aria-invalid:border-danger";

export interface InputProps extends InputHTMLAttributes<HTMLInputElement> {
  /** An icon shown inside the field at its start. */
  leading?: ReactNode;
  ref?: Ref<HTMLInputElement>;
}

export function Input({ className, leading, ...rest }: InputProps) {
  if (!leading) return <input className={cn(field, "h-8", className)} {...rest} />;
  return (
    <div className="relative">
      <span className="pointer-events-none absolute inset-y-0 left-2.5 flex items-center text-faint [&_svg]:size-4">{leading}</span>
      <input className={cn(field, "h-8 pl-8", className)} {...rest} />
    </div>
  );
}

export interface TextareaProps extends TextareaHTMLAttributes<HTMLTextAreaElement> {
  ref?: Ref<HTMLTextAreaElement>;
}

export function Textarea({ className, ...rest }: TextareaProps) {
  return <textarea className={cn(field, "min-h-20 py-2 leading-snug", className)} {...rest} />;
}

/** A labelled field: the label, an optional note beside it, the control, help and error texts. */
export function Field({
  label,
  note,
  help,
  error,
  children,
}: {
  label: ReactNode;
  note?: ReactNode;
  help?: ReactNode;
  error?: ReactNode;
  children: (ids: { id: string; describedBy: string | undefined }) => ReactNode;
}) {
  const id = useId();
  const helpId = help ? `${id}-help` : undefined;
  const errorId = error ? `${id}-error` : undefined;
  const describedBy = [helpId, errorId].filter(Boolean).join(" ") || undefined;
  return (
    <div className="grid gap-1.5">
      <label htmlFor={id} className="text-[13px] font-medium text-fg">
        {label}
        {note && <span className="ml-1 font-normal text-muted">{note}</span>}
      </label>
      {children({ id, describedBy })}
      {help && (
        <p id={helpId} className="text-xs text-muted">
          {help}
        </p>
      )}
      {error && (
        <p id={errorId} role="alert" className="text-xs text-danger">
          {error}
        </p>
      )}
    </div>
  );
}
