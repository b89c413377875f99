// The rail's folder section: "All meetings", the folder tree with each open folder's meetings,
// and the folder menus. Rows accept drops of meetings and folders.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Link, useRouterState } from "@tanstack/react-router";
import { ChevronRight, Eye, EyeOff, FileText, Folder, FolderOpen, Inbox, MoreHorizontal, Plus } from "lucide-react";
import { useCallback } from "react";
import { useStore } from "../../shell/hooks";
import { IconButton, Menu, Skeleton, cn } from "../../components/ui";
import type { Meeting } from "../../lib/api/readers";
import { useApi } from "../../lib/api/useApi";
import { queryKeys } from "../../lib/query";
import { expandedFoldersStore, shellLayoutStore, toggleFolder } from "../../lib/storage";
import { updateLayout } from "../../shell/shellLayout";
import { useMeetingListPoll } from "../../lib/meetingPolling";
import { meetingTitle } from "../../lib/meetings";
import { useDragItem, useDropTarget } from "./dnd";
import { FolderActionItems, openFolderDialog } from "./FolderDialogs";
import { useFolders } from "./queries";
import type { FolderNode } from "./tree";

const FOLDER_MEETINGS = 20;

export function folderMeetingsParams(folderId: string) {
  return { folder_id: folderId, limit: FOLDER_MEETINGS, include_subfolders: false };
}

const row =
  "group/row relative flex h-8 items-center gap-1 rounded-[var(--radius-control)] pr-1 text-sm text-fg/85 transition-colors duration-150 hover:bg-hover";

export function FolderSection() {
  const folders = useFolders();
  const api = useApi();
  const collapsed = useStore(shellLayoutStore).foldersCollapsed;
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  const total = useQuery({
    queryKey: queryKeys.meetings.list({ limit: 1 }),
    queryFn: ({ signal }) => api.meetings.list({ limit: 1 }, signal),
    staleTime: 60_000,
  });
  const all = useDropTarget(null);

  return (
    <section aria-label="Folders" className="pb-4">
      <div className="flex h-8 items-center gap-1 pl-2.5">
        <h2 className="m-0 flex-1 text-xs font-medium text-faint">Folders</h2>
        <IconButton size="sm" label="New folder" icon={<Plus />} onClick={() => openFolderDialog({ kind: "create", parentId: null })} />
        <IconButton
          size="sm"
          label={collapsed ? "Show folders" : "Hide folders"}
          icon={collapsed ? <Eye /> : <EyeOff />}
          onClick={() => updateLayout({ foldersCollapsed: !collapsed })}
        />
      </div>
      {!collapsed && (
        <div className="grid grid-cols-1 gap-px">
          <Link
            ref={all.setNodeRef}
            to="/folders/meetings"
            {...all.native}
            aria-current={pathname === "/folders/meetings" ? "page" : undefined}
            className={cn(
              row,
              "pl-2.5 [&_svg]:size-4",
              pathname === "/folders/meetings" && "bg-hover font-medium text-fg",
              all.over && "bg-accent-soft ring-1 ring-accent",
            )}
          >
            <Inbox className="mr-1.5 text-muted" aria-hidden="true" />
            <span className="flex-1 truncate">All meetings</span>
            {total.data && <span className="px-1 text-xs text-faint">{total.data.totalResults}</span>}
          </Link>
          {folders.isPending ? (
            <div className="grid gap-1.5 px-2.5 py-1">
              <Skeleton className="h-4 w-3/4" />
              <Skeleton className="h-4 w-1/2" />
            </div>
          ) : folders.isError ? (
            <div role="alert" className="flex items-center gap-2 px-2.5 py-1 text-xs text-muted">
              Could not load folders.
              <button type="button" className="text-accent hover:underline" onClick={() => void folders.refetch()}>
                Retry
              </button>
            </div>
          ) : folders.tree.roots.length === 0 ? (
            <p className="m-0 px-2.5 py-1 text-xs text-faint">No folders yet. Use + to create one.</p>
          ) : (
            <ul role="tree" aria-label="Folder tree" className="m-0 grid grid-cols-1 list-none gap-px p-0">
              {folders.tree.roots.map((n) => (
                <FolderRow key={n.folder.id} node={n} />
              ))}
            </ul>
          )}
        </div>
      )}
    </section>
  );
}

function FolderRow({ node }: { node: FolderNode }) {
  const api = useApi();
  const qc = useQueryClient();
  const open = useStore(expandedFoldersStore).includes(node.folder.id);
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  const { folder } = node;
  const hasContent = node.children.length > 0 || folder.meeting_count > 0 || folder.total_meeting_count > 0;
  const current = pathname === `/folders/${encodeURIComponent(folder.id)}`;
  const setOpen = useCallback(
    (value: boolean) => {
      const ids = expandedFoldersStore.get();
      if (ids.includes(folder.id) !== value) expandedFoldersStore.set(toggleFolder(ids, folder.id));
    },
    [folder.id],
  );
  const openNow = useCallback(() => setOpen(true), [setOpen]);
  const drop = useDropTarget(folder.id, !open && hasContent ? openNow : undefined);
  const drag = useDragItem({ kind: "folder", folderId: folder.id }, folder.name);
  const indent = 10 + (node.level - 1) * 14;

  const prefetch = () => {
    if (open || folder.meeting_count === 0) return;
    void qc.prefetchQuery({
      queryKey: queryKeys.meetings.list(folderMeetingsParams(folder.id)),
      queryFn: ({ signal }) => api.meetings.list(folderMeetingsParams(folder.id), signal),
      staleTime: 30_000,
    });
  };

  return (
    <li role="treeitem" aria-expanded={hasContent ? open : undefined} aria-label={folder.name} className="list-none">
      <div
        ref={(el) => {
          drop.setNodeRef(el);
          drag.setNodeRef(el);
        }}
        {...drop.native}
        className={cn(row, current && "bg-hover font-medium text-fg", drop.over && "bg-accent-soft ring-1 ring-accent", drag.dragging && "opacity-40")}
        style={{ paddingLeft: indent }}
        onPointerEnter={prefetch}
      >
        {hasContent ? (
          <button
            type="button"
            aria-label={`${open ? "Collapse" : "Expand"} ${folder.name}`}
            onClick={() => setOpen(!open)}
            className="-ml-1 inline-flex size-5 shrink-0 items-center justify-center rounded text-faint hover:text-fg"
          >
            <ChevronRight className={cn("size-3.5 transition-transform duration-150", open && "rotate-90")} aria-hidden="true" />
          </button>
        ) : (
          <span className="-ml-1 size-5 shrink-0" />
        )}
        <Link
          to="/folders/$folderId"
          params={{ folderId: folder.id }}
          {...drag.dragProps}
          onClick={() => {
            if (!open && hasContent) setOpen(true);
          }}
          className="flex h-full min-w-0 flex-1 items-center gap-1.5 focus-visible:outline-2 focus-visible:outline-ring [&_svg]:size-4"
        >
          {open ? <FolderOpen className="shrink-0 text-muted" aria-hidden="true" /> : <Folder className="shrink-0 text-muted" aria-hidden="true" />}
          <span className="truncate">{folder.name}</span>
        </Link>
        <span className="px-1 text-xs text-faint group-hover/row:hidden group-focus-within/row:hidden">{folder.total_meeting_count || ""}</span>
        <span className="hidden group-hover/row:inline-flex group-focus-within/row:inline-flex has-[[aria-expanded=true]]:inline-flex">
          <Menu trigger={<IconButton size="sm" tooltip={false} label={`More for ${folder.name}`} icon={<MoreHorizontal />} />} label={folder.name}>
            <FolderActionItems node={node} />
          </Menu>
        </span>
      </div>
      {open && (
        <ul role="group" className="m-0 grid grid-cols-1 list-none gap-px p-0">
          {node.children.map((c) => (
            <FolderRow key={c.folder.id} node={c} />
          ))}
          {folder.meeting_count > 0 && <FolderMeetings node={node} indent={indent + 20} />}
        </ul>
      )}
    </li>
  );
}

function FolderMeetings({ node, indent }: { node: FolderNode; indent: number }) {
  const api = useApi();
  const params = folderMeetingsParams(node.folder.id);
  const poll = useMeetingListPoll();
  const list = useQuery({
    queryKey: queryKeys.meetings.list(params),
    queryFn: ({ signal }) => api.meetings.list(params, signal),
    staleTime: 30_000,
    refetchInterval: poll,
  });
  if (list.isPending) {
    return (
      <li className="list-none py-1" style={{ paddingLeft: indent }}>
        <Skeleton className="h-3.5 w-2/3" />
      </li>
    );
  }
  if (list.isError) {
    return (
      <li role="alert" className="flex list-none items-center gap-2 py-1 text-xs text-muted" style={{ paddingLeft: indent }}>
        Could not load notes.
        <button type="button" className="text-accent hover:underline" onClick={() => void list.refetch()}>
          Retry
        </button>
      </li>
    );
  }
  return (
    <>
      {list.data.results.map((m) => (
        <FolderMeetingRow key={m.id} meeting={m} folderId={node.folder.id} indent={indent} />
      ))}
      {list.data.totalResults > list.data.results.length && (
        <li className="list-none" style={{ paddingLeft: indent }}>
          <Link to="/folders/$folderId" params={{ folderId: node.folder.id }} className="inline-flex h-7 items-center text-xs text-accent hover:underline">
            View all {list.data.totalResults}
          </Link>
        </li>
      )}
    </>
  );
}

function FolderMeetingRow({ meeting, folderId, indent }: { meeting: Meeting; folderId: string; indent: number }) {
  const title = meetingTitle(meeting.title);
  const drag = useDragItem({ kind: "meeting", meetingId: meeting.id, folderId }, title);
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  const current = pathname === `/meetings/${meeting.id}`;
  return (
    <li className="list-none">
      <Link
        ref={drag.setNodeRef}
        {...drag.dragProps}
        to="/meetings/$meetingId"
        params={{ meetingId: meeting.id }}
        className={cn(row, "h-7 gap-1.5 text-[13px] [&_svg]:size-3.5", current && "bg-hover text-fg", drag.dragging && "opacity-40")}
        style={{ paddingLeft: indent }}
      >
        <FileText className="shrink-0 text-faint" aria-hidden="true" />
        <span className="truncate">{title}</span>
      </Link>
    </li>
  );
}
