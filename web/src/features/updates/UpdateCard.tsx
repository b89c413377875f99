import { Check, X } from "lucide-react";
import { useEffect } from "react";
import appIcon from "../../assets/tev-app-icon.png";
import { cn } from "../../components/ui";
import { updaterBridge } from "../../lib/desktop";
import { useRecorder } from "../recorder/store";
import { cardContent, dismissalKey } from "./status";
import { dismissUpdate, useUpdater } from "./store";

/** How far the notice area moves up while the card is shown. */
export const CARD_ROOM = 200;

export function UpdateCard({ onShownChange }: { onShownChange?: (shown: boolean) => void }) {
  const { status, dismissedKey } = useUpdater();
  const recording = useRecorder((s) => s.status.state !== "idle");
  const key = dismissalKey(status);
  const shown = status.phase !== "none" && !(key !== null && key === dismissedKey);
  useEffect(() => onShownChange?.(shown), [shown, onShownChange]);
  if (!shown) return null;
  const content = cardContent(status, recording);
  const act = () => {
    if (content.action === "install") void updaterBridge.install().catch(() => {});
    else if (content.action === "check") void updaterBridge.check().catch(() => {});
  };
  const body = (
    <>
      <img src={appIcon} alt="" aria-hidden width={40} height={40} className="size-10 shrink-0" />
      <span className="min-w-0 flex-1">
        {content.versionLine && <span className="block text-[11px] text-muted">{content.versionLine}</span>}
        <span className="block text-sm font-semibold">{content.title}</span>
        <span className="flex items-center gap-1 text-[13px] text-muted" aria-live="polite">
          {status.phase === "upToDate" && <Check className="size-3.5 text-success" aria-hidden />}
          {content.detail}
        </span>
        {content.progress !== null && (
          <span className="mt-2 block h-1 w-full overflow-hidden rounded-full bg-sunken" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={typeof content.progress === "number" ? content.progress : undefined}>
            <span
              className={cn("block h-full rounded-full bg-accent", content.progress === "pulse" && "w-1/4 animate-pulse motion-reduce:animate-none")}
              style={typeof content.progress === "number" ? { width: `${content.progress}%` } : undefined}
            />
          </span>
        )}
      </span>
    </>
  );
  return (
    <section aria-label="Tev update" className="fixed bottom-5 right-5 z-40 w-80 rounded-[14px] border border-line bg-panel text-fg shadow-pop" aria-busy={content.busy || undefined}>
      {content.action ? (
        <button type="button" aria-label={content.actionName ?? undefined} onClick={act} className="flex w-full items-center gap-3 rounded-[14px] p-3 pr-9 text-left hover:bg-hover focus-visible:outline-2 focus-visible:outline-ring">
          {body}
        </button>
      ) : (
        <div className="flex items-center gap-3 p-3 pr-9">{body}</div>
      )}
      {key !== null && (
        <button
          type="button"
          aria-label="Not now"
          title="Not now"
          onClick={() => dismissUpdate(key)}
          className="absolute right-2 top-2 inline-flex size-6 items-center justify-center rounded-md text-muted hover:bg-hover hover:text-fg focus-visible:outline-2 focus-visible:outline-ring"
        >
          <X className="size-3.5" />
        </button>
      )}
    </section>
  );
}
