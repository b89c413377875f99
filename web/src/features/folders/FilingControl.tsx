import { useQueryClient } from "@tanstack/react-query";
import { ChevronDown, Folder } from "lucide-react";
import { useState, type ReactNode } from "react";
import { Button, ErrorState, Popover, cn } from "../../components/ui";
import type { Folder as FolderRecord, Meeting } from "../../lib/api/readers";
import { useApi } from "../../lib/api/useApi";
import { queryKeys } from "../../lib/query";
import { FolderPicker } from "./FolderPicker";
import { folderChanged, isConflict, useFileMeeting } from "./mutations";
import { useFolders } from "./queries";
import { folderPath } from "./tree";

/**
 * A meeting's folder: shows where it is filed and opens the picker to change it. Lists show many
 * rows, so the picker and its changes are built the first time the control is used.
 */
export function FilingControl({ meeting, compact }: { meeting: Meeting; compact?: boolean }) {
  const folders = useFolders();
  const [armed, setArmed] = useState(false);
  const [open, setOpen] = useState(false);
  const folderId = meeting.folder_id ?? meeting.folder?.id ?? null;
  const path = folderId ? (folders.tree.byId.has(folderId) ? folderPath(folders.tree, folderId) : (meeting.folder?.name ?? "")) : "";
  const auto = folderId !== null && meeting.folder_assigned_by === "auto";
  const show = () => {
    setArmed(true);
    setOpen(true);
  };

  const trigger = (
    <button
      type="button"
      aria-label={path ? `Folder: ${path}` : "Select folder"}
      className={cn(
        "inline-flex h-6 max-w-[220px] items-center gap-1 rounded-md px-1.5 text-xs transition-colors duration-150 hover:bg-hover focus-visible:outline-2 focus-visible:outline-ring",
        path ? "text-muted" : "text-faint",
      )}
      {...(armed ? {} : { "aria-haspopup": "dialog" as const, "aria-expanded": false, onClick: show })}
    >
      <Folder className="size-3.5 shrink-0" aria-hidden="true" />
      <span className="truncate">{path || "Select folder"}</span>
      {!compact && <ChevronDown className="size-3 shrink-0" aria-hidden="true" />}
    </button>
  );

  return (
    <span className="inline-flex min-w-0 items-center gap-1" onClick={(e) => e.stopPropagation()}>
      {armed ? <FilingPicker meeting={meeting} folderId={folderId} open={open} setOpen={setOpen} trigger={trigger} /> : trigger}
      {auto && !compact && (
        <span className="inline-flex items-center gap-1 whitespace-nowrap text-xs text-faint">
          Filed automatically ·
          <Button variant="link" className="text-xs" onClick={show}>
            Change
          </Button>
        </span>
      )}
    </span>
  );
}

function FilingPicker({
  meeting,
  folderId,
  open,
  setOpen,
  trigger,
}: {
  meeting: Meeting;
  folderId: string | null;
  open: boolean;
  setOpen: (open: boolean) => void;
  trigger: ReactNode;
}) {
  const folders = useFolders();
  const api = useApi();
  const qc = useQueryClient();
  const file = useFileMeeting();
  const [createError, setCreateError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);

  const choose = (id: string | null) => {
    setOpen(false);
    if (id === folderId) return;
    const node = id ? folders.tree.byId.get(id) : null;
    file.mutate({ meetingId: meeting.id, folder: node ? { id: node.folder.id, name: node.folder.name } : null });
  };

  const create = async (name: string) => {
    setCreating(true);
    setCreateError(null);
    try {
      const created = await api.folders.create({ name });
      qc.setQueryData<FolderRecord[]>(queryKeys.folders.list(), (list) => (list ? [...list, created] : [created]));
      folderChanged(qc, false);
      setOpen(false);
      file.mutate({ meetingId: meeting.id, folder: { id: created.id, name: created.name } });
    } catch (e) {
      setCreateError(isConflict(e) ? "A folder with that name already exists here." : "Could not create the folder. Please try again.");
    } finally {
      setCreating(false);
    }
  };

  return (
    <Popover
      open={open}
      onOpenChange={(o) => {
        setOpen(o);
        setCreateError(null);
      }}
      trigger={trigger}
      label="Choose a folder"
      className="w-72 p-2"
      align="end"
    >
      {folders.isError ? (
        <ErrorState compact title="Could not load folders." onRetry={() => void folders.refetch()} />
      ) : (
        <FolderPicker
          tree={folders.tree}
          rootLabel="No folder"
          currentId={folderId}
          allowCreate
          loading={folders.isPending || creating}
          onChoose={choose}
          onCreate={(name) => void create(name)}
        />
      )}
      {createError && (
        <p role="alert" className="px-2 pt-2 text-xs text-danger">
          {createError}
        </p>
      )}
    </Popover>
  );
}
