import { useState } from "react";
import { Button, cn } from "../../components/ui";
import type { Meeting } from "../../lib/api/readers";
import { FolderChooser } from "./FolderChooser";
import { useFileMeeting } from "./mutations";
import { useFolders } from "./queries";
import { folderPath } from "./tree";

/**
 * A meeting's folder: shows where it is filed and opens the folder picker to change it. The cached
 * meeting shows the choice at once; a refusal puts the previous record back. `compact` (list rows)
 * drops the chevron and shows "Filed automatically" only inside a wide enough `@container`.
 */
export function FilingControl({ meeting, compact, look = "inline" }: { meeting: Meeting; compact?: boolean; look?: "inline" | "button" | "field" }) {
  const folders = useFolders();
  const file = useFileMeeting();
  const [open, setOpen] = useState(false);
  const folderId = meeting.folder_id ?? meeting.folder?.id ?? null;
  const path = folderId ? (folders.tree.byId.has(folderId) ? folderPath(folders.tree, folderId) : (meeting.folder?.name ?? "")) : "";
  const auto = folderId !== null && meeting.folder_assigned_by === "auto";
  return (
    <span className="inline-flex min-w-0 items-center gap-1" onClick={(e) => e.stopPropagation()}>
      <FolderChooser
        value={folderId}
        knownName={meeting.folder?.name}
        label={path ? `Folder: ${path}` : "Select folder"}
        look={look}
        compact={compact}
        open={open}
        onOpenChange={setOpen}
        onChange={(folder) => file.mutate({ meetingId: meeting.id, folder })}
      />
      {auto && (
        // In a list row the note only shows when the row has room for it.
        <span className={cn("items-center gap-1 whitespace-nowrap text-xs text-faint", compact ? "hidden @[44rem]:inline-flex" : "inline-flex")}>
          Filed automatically ·
          <Button variant="link" className="text-xs" onClick={() => setOpen(true)}>
            Change
          </Button>
        </span>
      )}
    </span>
  );
}
