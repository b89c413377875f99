// The one control for choosing a folder: it shows the chosen folder's path and opens the folder
// picker (tree order, search, "Create"). Meeting rows, the meeting page, the import dialog and the
// recording screen all choose folders through it.
import { useQueryClient } from "@tanstack/react-query";
import { ChevronDown, Folder } from "lucide-react";
import { useState, type ReactNode } from "react";
import { Button, ErrorState, Popover, cn } from "../../components/ui";
import { useApi } from "../../lib/api/useApi";
import { FolderPicker } from "./FolderPicker";
import { createFromPicker } from "./pickerCreate";
import { useFolders } from "./queries";
import { folderPath } from "./tree";

export interface ChosenFolder {
  id: string;
  name: string;
}

export type FolderChooserLook =
  /** Small text with an icon, for rows and detail lines. */
  | "inline"
  /** A quiet button, for toolbars. */
  | "button"
  /** A full-width control like a text field, for forms. */
  | "field";

export interface FolderChooserProps {
  /** The chosen folder's id, or null for none. */
  value: string | null;
  onChange(folder: ChosenFolder | null): void;
  /** The trigger's text with no folder chosen. */
  emptyLabel?: string;
  /** The picker's first choice, which chooses no folder. */
  rootLabel?: string;
  look?: FolderChooserLook;
  /** A name to show while the folder list does not hold the chosen folder. */
  knownName?: string;
  /** The trigger's accessible name; forms leave it out and label the trigger by its id. */
  label?: string;
  id?: string;
  /** Leave out the chevron, and the folder's name under 640 px (tight rows). */
  compact?: boolean;
  /** Opens the picker from outside (e.g. a "Change" link beside the control). */
  open?: boolean;
  onOpenChange?(open: boolean): void;
  disabled?: boolean;
  align?: "start" | "end";
  className?: string;
}

/**
 * Lists show many rows, so the popover and its picker are built the first time the control is
 * used, not with every row.
 */
export function FolderChooser(props: FolderChooserProps) {
  const { value, emptyLabel = "Select folder", look = "inline", knownName, label, id, compact, disabled, className } = props;
  const folders = useFolders();
  const [armed, setArmed] = useState(false);
  const [ownOpen, setOwnOpen] = useState(false);
  const open = props.open ?? ownOpen;
  const setOpen = (o: boolean) => {
    if (o) setArmed(true);
    setOwnOpen(o);
    props.onOpenChange?.(o);
  };
  const path = value ? (folders.tree.byId.has(value) ? folderPath(folders.tree, value) : (knownName ?? "")) : "";
  const text = path || emptyLabel;

  const content = (
    <>
      {look === "inline" ? (
        <Folder className="size-3.5 shrink-0" aria-hidden="true" />
      ) : (
        <Folder className={cn("shrink-0", look === "field" ? "size-4 text-muted" : "")} aria-hidden="true" />
      )}
      {/* A tight row under 640 px keeps its room for the title: the folder shows as its icon. */}
      <span className={cn("min-w-0 truncate", compact && "max-sm:sr-only", look === "field" && "flex-1 text-left", look === "field" && !path && "text-faint")}>{text}</span>
      {!compact && <ChevronDown className={cn("shrink-0", look === "inline" ? "size-3" : "size-4 text-muted")} aria-hidden="true" />}
    </>
  );
  const common = {
    id,
    disabled,
    "aria-label": label,
    title: compact ? text : undefined,
    "aria-haspopup": "dialog" as const,
    ...(armed ? {} : { "aria-expanded": false, onClick: () => setOpen(true) }),
  };
  const trigger: ReactNode =
    look === "button" ? (
      <Button size="sm" variant="ghost" className={cn("max-w-[280px]", className)} {...common}>
        {content}
      </Button>
    ) : (
      <button
        type="button"
        {...common}
        className={cn(
          "inline-flex min-w-0 items-center gap-1 transition-colors duration-150 focus-visible:outline-2 focus-visible:outline-ring disabled:opacity-50",
          look === "inline" && cn("h-6 max-w-[220px] rounded-md px-1.5 text-xs hover:bg-hover", path ? "text-muted" : "text-faint"),
          look === "field" &&
            "h-8 w-full gap-2 rounded-[var(--radius-control)] border border-line-strong bg-panel px-2.5 text-sm text-fg hover:border-faint focus-visible:outline-offset-0",
          className,
        )}
      >
        {content}
      </button>
    );

  if (!armed && !open) return trigger;
  return (
    <Popover open={open} onOpenChange={setOpen} trigger={trigger} label="Choose a folder" className={cn("p-2", look === "field" ? "w-[max(18rem,var(--radix-popover-trigger-width))]" : "w-72")} align={props.align ?? (look === "inline" ? "end" : "start")}>
      <ChooserContent {...props} close={() => setOpen(false)} />
    </Popover>
  );
}

function ChooserContent({ value, onChange, rootLabel = "No folder", close }: FolderChooserProps & { close(): void }) {
  const folders = useFolders();
  const api = useApi();
  const qc = useQueryClient();
  const [createError, setCreateError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);

  const choose = (id: string | null) => {
    close();
    if (id === value) return;
    const node = id ? folders.tree.byId.get(id) : null;
    onChange(node ? { id: node.folder.id, name: node.folder.name } : null);
  };

  const create = async (name: string) => {
    setCreating(true);
    setCreateError(null);
    const result = await createFromPicker((f) => api.folders.create(f), qc, name);
    setCreating(false);
    if ("error" in result) {
      setCreateError(result.error);
      return;
    }
    // A folder made here is chosen at once.
    close();
    onChange({ id: result.folder.id, name: result.folder.name });
  };

  return (
    <>
      {folders.isError ? (
        <ErrorState compact title="Could not load folders." onRetry={() => void folders.refetch()} />
      ) : (
        <FolderPicker
          tree={folders.tree}
          rootLabel={rootLabel}
          currentId={value}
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
    </>
  );
}
