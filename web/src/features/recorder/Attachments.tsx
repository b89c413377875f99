import { X } from "lucide-react";
import { useState } from "react";
import { Button, cn } from "../../components/ui";
import { draftBridge } from "../../lib/desktop";
import { formatFileSize } from "./format";
import { errorNotice } from "../../lib/notices";
import { draftRefused, useRecorder } from "./store";

export function Attachments({ className }: { className?: string }) {
  const attachments = useRecorder((s) => s.draft?.attachments ?? NONE);
  // Named like the notes, so files chosen after the stop still reach this recording.
  const sessionId = useRecorder((s) => s.draft?.sessionId ?? null);
  const editable = useRecorder((s) => s.draft?.editable ?? true);
  const [adding, setAdding] = useState(false);
  const add = () => {
    setAdding(true);
    draftBridge
      .addAttachments(sessionId)
      .catch((e) => {
        draftRefused(e, sessionId);
        errorNotice("Couldn't add the files", e);
      })
      .finally(() => setAdding(false));
  };
  const remove = (attachmentId: string) =>
    draftBridge.removeAttachment(attachmentId, sessionId).catch((e) => {
      // Other failures leave the chip, which says enough; a refusal because the files went with
      // the recording is said, since the file stays with the meeting.
      if (draftRefused(e, sessionId)) errorNotice("Couldn't remove the file", e);
    });
  return (
    <div className={cn("grid gap-2", className)}>
      <div className="flex items-center gap-3">
        <div className="min-w-0 flex-1">
          <div className="text-sm font-medium">Attachments</div>
          <div className="text-xs text-muted">
            {attachments.length > 0 ? `${attachments.length} added · up to 25 MB each` : editable ? "Add files or images" : "None added"}
          </div>
        </div>
        <Button size="sm" variant="secondary" onClick={add} disabled={adding || !editable}>
          {adding ? "Adding…" : "Select"}
        </Button>
      </div>
      {attachments.length > 0 && (
        <ul className="m-0 flex list-none flex-wrap gap-1.5 p-0">
          {attachments.map((a) => (
            <li key={a.id} className={cn("inline-flex h-7 max-w-full items-center gap-1.5 rounded-full border border-line bg-sunken pl-2.5 text-xs", editable ? "pr-1" : "pr-2.5")}>
              <span className="truncate">{a.name}</span>
              <span className="shrink-0 text-muted">{formatFileSize(a.sizeBytes)}</span>
              {editable && (
                <button
                  type="button"
                  aria-label={`Remove ${a.name}`}
                  className="inline-flex size-5 items-center justify-center rounded-full text-muted hover:bg-hover hover:text-fg focus-visible:outline-2 focus-visible:outline-ring"
                  onClick={() => void remove(a.id)}
                >
                  <X className="size-3" />
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

const NONE: never[] = [];
