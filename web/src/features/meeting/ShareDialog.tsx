// The dialog "Share these notes": a read-only link anyone can open, with or without the transcript.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { format } from "date-fns";
import { useState } from "react";
import { Button, Dialog, ErrorState, Input, Skeleton, Switch } from "../../components/ui";
import { messageOr } from "../../lib/api/errors";
import type { z } from "zod";
import type { meetingShareSchema } from "../../lib/api/readers";
import { queryKeys } from "../../lib/query";
import { useApi, useShare } from "./useMeeting";

type Share = z.output<typeof meetingShareSchema>;

function dateText(value: string | null): string | null {
  if (!value) return null;
  const t = Date.parse(value);
  return Number.isFinite(t) ? format(t, "MMM d, yyyy") : null;
}

export function viewsLine(share: Share): string {
  const base =
    share.view_count > 0
      ? `Opened ${share.view_count} ${share.view_count === 1 ? "time" : "times"}${dateText(share.last_viewed_at) ? `, last on ${dateText(share.last_viewed_at)}` : ""}`
      : "Not opened yet";
  const expires = dateText(share.expires_at);
  return expires ? `${base} · Expires ${expires}` : base;
}

export function ShareDialog({ meetingId, open, onOpenChange }: { meetingId: string; open: boolean; onOpenChange(open: boolean): void }) {
  const api = useApi();
  const qc = useQueryClient();
  const share = useShare(meetingId, open);
  const [copied, setCopied] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [copyFailed, setCopyFailed] = useState(false);
  const key = queryKeys.meetings.share(meetingId);
  const replace = (s: Share | null) => qc.setQueryData(key, s);

  const create = useMutation({
    mutationFn: () => api.meetings.createShare(meetingId),
    onMutate: () => setError(null),
    onSuccess: replace,
    onError: () => setError("Could not create the link."),
  });
  const transcript = useMutation({
    mutationFn: (include: boolean) => api.meetings.setShareTranscript(meetingId, include),
    onMutate: () => setError(null),
    onSuccess: replace,
    onError: () => setError("Could not update the link."),
  });
  const remove = useMutation({
    mutationFn: () => api.meetings.removeShare(meetingId),
    onMutate: () => setError(null),
    onSuccess: () => {
      replace(null);
      setError(null);
      setNotice("Link turned off. It will no longer open for anyone.");
    },
    onError: () => setError("Could not turn the link off."),
  });
  const [notice, setNotice] = useState<string | null>(null);

  const current = share.data ?? null;
  const copy = async () => {
    if (!current?.url) return;
    try {
      await navigator.clipboard.writeText(current.url);
      setCopied(true);
      setCopyFailed(false);
      setTimeout(() => setCopied(false), 2000);
    } catch {
      setCopyFailed(true);
    }
  };

  return (
    <Dialog
      open={open}
      onOpenChange={(o) => {
        if (!o) {
          setError(null);
          setNotice(null);
        }
        onOpenChange(o);
      }}
      title="Share these notes"
      description="Anyone with the link can read them, including people without an Tev account. Turn the link off at any time."
      footer={
        <Button variant="primary" onClick={() => onOpenChange(false)}>
          Done
        </Button>
      }
    >
      {share.isPending ? (
        <Skeleton className="h-16" />
      ) : share.isError && share.data === undefined ? (
        // Without the read nobody knows whether a link exists: never offer to create one then.
        <ErrorState compact title={messageOr(share.error, "Could not load the link.")} onRetry={() => void share.refetch()} />
      ) : current === null ? (
        <div className="grid gap-3">
          {notice && <p role="status" className="m-0 text-[13px] text-muted">{notice}</p>}
          <p className="m-0 text-sm text-muted">These notes are private. Create a link to let someone else read them.</p>
          <div>
            <Button variant="primary" busy={create.isPending} onClick={() => create.mutate()}>
              {create.isPending ? "Creating…" : "Create link"}
            </Button>
          </div>
        </div>
      ) : (
        <div className="grid gap-4">
          <div className="flex gap-2">
            <Input aria-label="Link" readOnly value={current.url ?? ""} onFocus={(e) => e.currentTarget.select()} />
            <Button onClick={() => void copy()}>{copied ? "Copied" : "Copy"}</Button>
          </div>
          {copyFailed && <p className="m-0 text-[13px] text-muted">Copy the link from the box above.</p>}
          <label className="flex items-start gap-3">
            <Switch
              checked={current.include_transcript}
              disabled={transcript.isPending}
              onCheckedChange={(v: boolean) => transcript.mutate(v)}
              label="Include the transcript"
            />
            <span>
              <span className="block text-sm">Include the transcript</span>
              <span className="block text-xs text-muted">Off by default. The transcript is everything that was said, not just the notes.</span>
            </span>
          </label>
          <div className="flex items-center gap-2">
            <span className="flex-1 text-xs text-muted">{viewsLine(current)}</span>
            <Button size="sm" variant="ghost" busy={remove.isPending} onClick={() => remove.mutate()}>
              Turn off link
            </Button>
          </div>
        </div>
      )}
      {error && (
        <p role="alert" className="m-0 mt-3 text-[13px] text-danger">
          {error}
        </p>
      )}
    </Dialog>
  );
}
