// A generated file as a card in an answer: progress, failure, or the preview with Download.
import { Link, useRouterState } from "@tanstack/react-router";
import { Download } from "lucide-react";
import { toast } from "sonner";
import { ApiError } from "../../../lib/api/errors";
import type { Artifact } from "../../../lib/api/readers";
import { Button, Card } from "../../../components/ui";
import { actionErrorText, factsLine, failureReason, failureTitle, KINDS, kindOf, phaseOf, progressText } from "./artifacts";
import { FilePreview } from "./FilePreview";
import { useCatalog, useFileActions, useFileDetail } from "./useFiles";

export function FileCard({ file: initial }: { file: Artifact }) {
  const detail = useFileDetail(initial);
  const catalog = useCatalog();
  const themes = catalog.data?.themes;
  const meetingId = initial.meeting_id ?? "";
  const { download } = useFileActions(meetingId);
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  const gone = (detail.error instanceof ApiError && detail.error.status === 404) || (detail.data && phaseOf(detail.data.status) === "gone");
  const file = detail.data ?? initial;
  const phase = phaseOf(file.status);
  const label = KINDS[kindOf(file)].label;

  if (gone) {
    return (
      <Card className="max-w-md p-3">
        <p className="m-0 text-sm font-medium">{file.title || label}</p>
        <p className="m-0 mt-1 text-[13px] text-muted">This file was deleted.</p>
      </Card>
    );
  }

  const onDownload = () =>
    download.mutate(file.id, {
      onError: (e) => {
        const text = actionErrorText(e, "Couldn’t download the file. Try again.");
        if (text) toast.error(text);
      },
    });

  return (
    <Card className="grid max-w-md gap-3 p-3" aria-label={file.title || label}>
      {phase === "ready" && <FilePreview file={file} themes={themes} />}
      <div className="min-w-0">
        <p className="m-0 text-xs text-muted">{label}</p>
        <p className="m-0 truncate text-sm font-medium">{file.title || label}</p>
        {phase === "creating" && (
          <p className="m-0 mt-1 text-[13px] text-muted" role="status">
            {progressText(file)} <span className="text-faint">Usually under a minute</span>
          </p>
        )}
        {phase === "failed" && (
          <p className="m-0 mt-1 text-[13px] text-danger">
            {failureTitle(file)}. {failureReason(file.error)}
          </p>
        )}
        {phase === "ready" && <p className="m-0 mt-1 text-[13px] text-muted">{factsLine(file, themes ?? [])}</p>}
      </div>
      {phase === "ready" && (
        <div className="flex flex-wrap gap-2">
          <Button size="sm" onClick={onDownload} busy={download.isPending}>
            {!download.isPending && <Download aria-hidden="true" />}
            {download.isPending ? "Preparing…" : "Download"}
          </Button>
          {meetingId && pathname !== `/meetings/${meetingId}` && (
            <Button size="sm" variant="ghost" asChild>
              <Link to="/meetings/$meetingId" params={{ meetingId }} hash="created">
                Open in note
              </Link>
            </Button>
          )}
        </div>
      )}
    </Card>
  );
}
