import type { ReactNode } from "react";

/** The introduction banner that opens a list screen, with a static sample beside it. */
export function IntroBanner({ lead, accent, text, sample }: { lead: string; accent: string; text: ReactNode; sample?: ReactNode }) {
  return (
    <section className="mb-6 flex flex-wrap items-center gap-6 overflow-hidden rounded-[16px] border border-line bg-panel px-6 py-5">
      <div className="min-w-[240px] flex-1">
        <p className="m-0 text-[22px] font-semibold leading-tight tracking-[-0.01em]">
          {lead}
          <br />
          <span className="text-accent">{accent}</span>
        </p>
        <p className="mt-2 mb-0 max-w-[420px] text-sm text-muted">{text}</p>
      </div>
      {sample && (
        <div aria-hidden="true" className="hidden w-[260px] shrink-0 md:block">
          {sample}
        </div>
      )}
    </section>
  );
}

/** A small card that looks like a note, for banners. */
export function SampleNote({ title, lines }: { title: string; lines: string[] }) {
  return (
    <div className="rotate-[1.5deg] rounded-xl border border-line bg-bg p-3 shadow-pop">
      <div className="mb-2 text-[13px] font-semibold">{title}</div>
      <ul className="m-0 grid gap-1 p-0 text-xs text-muted">
        {lines.map((l) => (
          <li key={l} className="flex list-none gap-1.5">
            <span className="text-accent">•</span>
            {l}
          </li>
        ))}
      </ul>
    </div>
  );
}
