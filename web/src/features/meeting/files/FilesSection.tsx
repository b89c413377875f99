// The meeting page's "Created" section: the files made from this meeting, one tile per file
// with its versions, a viewer, download, revise in Ask, retry and delete.
import { useLocation } from "@tanstack/react-router";
import { ChevronDown, Download, MoreHorizontal, PenLine, RotateCcw, Trash2 } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { toast } from "sonner";
import { Markdown } from "../../../components/Markdown";
import { messageOr } from "../../../lib/api/errors";
import type { Artifact } from "../../../lib/api/readers";
import { Button, Card, Dialog, ErrorState, IconButton, Menu, MenuItem, Skeleton, cn } from "../../../components/ui";
import { openLinksOutside } from "../../ask/Conversation";
import { handToDock } from "../../ask/dockRequest";
import {
  actionErrorText,
  canRetry,
  deleteQuestion,
  factsLine,
  failureReason,
  failureTitle,
  groupVersions,
  KINDS,
  kindOf,
  phaseOf,
  progressText,
  reviseText,
  versionLabel,
  type FileGroup,
  type Theme,
} from "./artifacts";
import { FilePreview } from "./FilePreview";
import { useArtifactsOffered, useCatalog, useFileActions, useFileDetail, useMeetingFiles } from "./useFiles";

export function FilesSection({ meetingId }: { meetingId: string }) {
  const offered = useArtifactsOffered();
  const files = useMeetingFiles(meetingId);
  const catalog = useCatalog();
  const themes = catalog.data?.themes ?? [];
  const groups = useMemo(() => groupVersions(files.data ?? []), [files.data]);
  const [viewing, setViewing] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<{ file: Artifact; versions: number } | null>(null);
  const actions = useFileActions(meetingId);
  const location = useLocation();
  const sectionRef = useRef<HTMLElement | null>(null);
  const scrolledFor = useRef<string | null>(null);

  // The fragment "created" brings the section into view, once per address.
  const hasFiles = groups.length > 0;
  useEffect(() => {
    if (!hasFiles || location.hash !== "created" || scrolledFor.current === location.href) return;
    scrolledFor.current = location.href;
    sectionRef.current?.scrollIntoView({ block: "start" });
  }, [hasFiles, location.hash, location.href]);

  if (!offered) return null;
  if (files.isPending) {
    return (
      <section aria-label="Created" aria-busy="true" className="grid gap-3">
        <Skeleton className="h-4 w-24" />
        <div className="grid grid-cols-[repeat(auto-fill,minmax(200px,1fr))] gap-3">
          <Skeleton className="aspect-video" />
          <Skeleton className="aspect-video" />
        </div>
      </section>
    );
  }
  if (files.isError) {
    return <ErrorState compact title={messageOr(files.error, "Could not load the files made from this note.")} onRetry={() => void files.refetch()} />;
  }
  if (!hasFiles) return null;

  const download = (file: Artifact) =>
    actions.download.mutate(file.id, {
      onError: (e) => {
        const text = actionErrorText(e, "Couldn’t download the file. Try again.");
        if (text) toast.error(text);
      },
    });
  const retry = (file: Artifact) =>
    actions.retry.mutate(file.id, {
      onError: (e) => {
        const text = actionErrorText(e, "Couldn’t try again. Check your connection and retry.");
        if (text) toast.error(text);
      },
    });
  const revise = (file: Artifact) => {
    setViewing(null);
    handToDock({ meetingId, text: reviseText(file) });
  };
  const viewingGroup = groups.find((g) => g.rootId === viewing) ?? null;

  return (
    <section ref={sectionRef} id="created" aria-labelledby="created-heading" className="scroll-mt-4">
      <div className="mb-2 flex items-baseline gap-2">
        <h2 id="created-heading" className="m-0 text-[15px] font-semibold">
          Created
        </h2>
        <span className="text-[13px] text-muted">{groups.length}</span>
      </div>
      <ul className="m-0 grid list-none grid-cols-[repeat(auto-fill,minmax(200px,1fr))] gap-3 p-0">
        {groups.map((g) => (
          <li key={g.rootId}>
            <FileTile
              group={g}
              themes={themes}
              onOpen={() => setViewing(g.rootId)}
              onDownload={download}
              onRevise={revise}
              onRetry={retry}
              onDelete={(file) => setDeleting({ file, versions: g.versions.length })}
              busyDownload={actions.download.isPending && actions.download.variables === g.versions[0].id}
            />
          </li>
        ))}
      </ul>
      {viewingGroup && (
        <FileViewer
          group={viewingGroup}
          themes={themes}
          onClose={() => setViewing(null)}
          onDownload={download}
          onRevise={revise}
          downloading={actions.download.isPending}
        />
      )}
      <DeleteDialog
        target={deleting}
        onClose={() => setDeleting(null)}
        onDelete={async (file) => {
          try {
            await actions.remove.mutateAsync(file.id);
            // The dialog may have been left meanwhile, or show another file by now.
            setDeleting((d) => (d?.file.id === file.id ? null : d));
          } catch (e) {
            const text = actionErrorText(e, "Couldn’t delete the file. Try again.");
            if (text) toast.error(text);
          }
        }}
        busy={actions.remove.isPending}
      />
    </section>
  );
}

function FileTile({
  group,
  themes,
  onOpen,
  onDownload,
  onRevise,
  onRetry,
  onDelete,
  busyDownload,
}: {
  group: FileGroup;
  themes: Theme[];
  onOpen: () => void;
  onDownload: (f: Artifact) => void;
  onRevise: (f: Artifact) => void;
  onRetry: (f: Artifact) => void;
  onDelete: (f: Artifact) => void;
  busyDownload: boolean;
}) {
  const file = group.versions[0];
  const phase = phaseOf(file.status);
  const label = KINDS[kindOf(file)].label;
  const facts = [factsLine(file, themes, { size: false }), group.versions.length > 1 ? `${group.versions.length} versions` : ""].filter(Boolean).join(" · ");
  return (
    <Card className="group relative grid gap-2 p-2 transition-colors hover:border-line-strong">
      <button type="button" className="grid gap-2 rounded-lg text-left focus-visible:outline-2 focus-visible:outline-ring" onClick={onOpen} aria-label={`Open ${file.title || label}`}>
        <FilePreview file={file} themes={themes} />
        <span className="grid min-w-0 gap-0.5 px-1">
          <span className="text-xs text-muted">{label}</span>
          <span className="truncate text-sm font-medium text-fg">{file.title || label}</span>
          <span className={cn("truncate text-xs", phase === "failed" ? "text-danger" : "text-muted")}>
            {phase === "creating" ? progressText(file) : phase === "failed" ? failureTitle(file) : facts || label}
          </span>
        </span>
      </button>
      {phase === "failed" && (
        <div className="grid gap-1 px-1 pb-1">
          <p className="m-0 text-xs text-muted">{failureReason(file.error)}</p>
          {canRetry(file) && (
            <div>
              <Button size="sm" variant="secondary" onClick={() => onRetry(file)}>
                <RotateCcw aria-hidden="true" /> Try again
              </Button>
            </div>
          )}
        </div>
      )}
      <div className="absolute right-3 top-3">
        <Menu label={`${file.title || label} actions`} trigger={<IconButton label="File actions" icon={<MoreHorizontal />} size="sm" tooltip={false} className="bg-panel/90 shadow-sm" />}>
          {phase === "ready" && (
            <>
              <MenuItem icon={<Download />} onSelect={() => onDownload(file)} disabled={busyDownload}>
                {busyDownload ? "Preparing…" : "Download"}
              </MenuItem>
              <MenuItem icon={<PenLine />} onSelect={() => onRevise(file)}>
                Revise in Ask
              </MenuItem>
            </>
          )}
          <MenuItem icon={<Trash2 />} danger onSelect={() => onDelete(file)}>
            {phase === "creating" ? "Stop making it" : "Delete"}
          </MenuItem>
        </Menu>
      </div>
    </Card>
  );
}

function FileViewer({
  group,
  themes,
  onClose,
  onDownload,
  onRevise,
  downloading,
}: {
  group: FileGroup;
  themes: Theme[];
  onClose: () => void;
  onDownload: (f: Artifact) => void;
  onRevise: (f: Artifact) => void;
  downloading: boolean;
}) {
  const [versionId, setVersionId] = useState(group.versions[0].id);
  const listed = group.versions.find((v) => v.id === versionId) ?? group.versions[0];
  const detail = useFileDetail(listed);
  const file = detail.data ?? listed;
  const phase = phaseOf(file.status);
  const label = KINDS[kindOf(file)].label;
  const outline = typeof file.outline === "string" ? file.outline.trim() : "";
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()} title={file.title || label} description={phase === "creating" ? progressText(file) : factsLine(file, themes, { label: true }) || label} width="lg">
      <div className="grid gap-4">
        {group.versions.length > 1 && (
          <Menu
            label="Versions"
            align="start"
            trigger={
              <Button size="sm" variant="secondary" className="justify-self-start">
                {versionLabel(file, file.id === group.versions[0].id)} <ChevronDown aria-hidden="true" />
              </Button>
            }
          >
            {group.versions.map((v, i) => (
              <MenuItem key={v.id} onSelect={() => setVersionId(v.id)}>
                <span className="grid">
                  <span>{versionLabel(v, i === 0)}</span>
                  <span className="text-xs text-muted">{factsLine(v, themes)}</span>
                </span>
              </MenuItem>
            ))}
          </Menu>
        )}
        <FilePreview file={file} themes={themes} />
        {phase === "ready" && (
          <div className="flex flex-wrap gap-2">
            <Button variant="primary" onClick={() => onDownload(file)} busy={downloading}>
              {!downloading && <Download aria-hidden="true" />}
              {downloading ? "Preparing…" : "Download"}
            </Button>
            <Button onClick={() => onRevise(file)}>
              <PenLine aria-hidden="true" /> Revise in Ask
            </Button>
          </div>
        )}
        {phase === "creating" && <p className="m-0 text-sm text-muted">Usually under a minute. It will show here when it’s ready.</p>}
        {phase === "failed" && (
          <p className="m-0 text-sm text-danger">
            {failureTitle(file)}. {failureReason(file.error)}
          </p>
        )}
        {phase === "ready" && (
          <div>
            <h3 className="m-0 mb-1.5 text-[13px] font-semibold">What’s in it</h3>
            {outline ? (
              <div onClick={openLinksOutside}>
                <Markdown text={outline} look="message" />
              </div>
            ) : (
              <p className="m-0 text-sm text-muted">Download it to see everything in it.</p>
            )}
          </div>
        )}
      </div>
    </Dialog>
  );
}

function DeleteDialog({
  target,
  onClose,
  onDelete,
  busy,
}: {
  target: { file: Artifact; versions: number } | null;
  onClose: () => void;
  onDelete: (file: Artifact) => Promise<void>;
  busy: boolean;
}) {
  const question = target ? deleteQuestion(target.file, target.versions) : null;
  return (
    <Dialog
      open={target !== null}
      // It can be left while the delete runs; the delete still ends, a refusal as a notice.
      onOpenChange={(open) => !open && onClose()}
      title={question?.title ?? ""}
      description={question?.text}
      width="sm"
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>
            Cancel
          </Button>
          <Button variant="danger" busy={busy} onClick={() => target && void onDelete(target.file)}>
            {busy ? "Deleting…" : question?.button}
          </Button>
        </>
      }
    />
  );
}
