import { Link } from "@tanstack/react-router";
import { ChevronRight, Folder, FolderOpen, MoreHorizontal, Sparkles } from "lucide-react";
import { useEffect } from "react";
import { Button, ErrorState, IconButton, Menu, Page, PageHeader, Skeleton } from "../../components/ui";
import { UploadAudioButton } from "../import/ImportDialog";
import { MeetingList } from "./MeetingList";
import { FolderActionItems } from "../folders/FolderDialogs";
import { openFolders } from "../folders/mutations";
import { useFolders } from "../folders/queries";
import { ancestry } from "../folders/tree";

export function FolderScreen({ folderId }: { folderId: string }) {
  const folders = useFolders();
  const node = folders.tree.byId.get(folderId);
  const chain = node ? ancestry(folders.tree, folderId) : [];

  // Opening a folder's page opens all its ancestors in the sidebar.
  const ancestors = chain.slice(0, -1).map((n) => n.folder.id).join(",");
  useEffect(() => {
    if (ancestors) openFolders(ancestors.split(","));
  }, [ancestors]);

  if (folders.isPending) {
    return (
      <Page>
        <Skeleton className="mb-4 h-6 w-48" />
        <Skeleton className="h-4 w-72" />
      </Page>
    );
  }
  if (folders.isError || !node) {
    return (
      <Page>
        <ErrorState title="Could not load this folder" text="Check your connection, then try again." onRetry={() => void folders.refetch()} />
      </Page>
    );
  }
  const { folder } = node;
  return (
    <Page>
      <PageHeader
        before={
          <nav aria-label="Breadcrumb" className="mb-1 flex flex-wrap items-center gap-1 text-xs text-muted">
            <Link to="/folders/meetings" className="hover:text-fg hover:underline">
              All meetings
            </Link>
            {chain.slice(0, -1).map((n) => (
              <span key={n.folder.id} className="inline-flex items-center gap-1">
                <ChevronRight className="size-3" aria-hidden="true" />
                <Link to="/folders/$folderId" params={{ folderId: n.folder.id }} className="hover:text-fg hover:underline">
                  {n.folder.name}
                </Link>
              </span>
            ))}
          </nav>
        }
        title={folder.name}
        subtitle={folder.description ?? undefined}
        actions={
          <>
            <UploadAudioButton folderId={folder.id} />
            <Button asChild>
              <Link to="/ask" search={{ folder: folder.id }}>
                <Sparkles />
                Ask about this folder
              </Link>
            </Button>
            <Menu trigger={<IconButton label="Folder actions" icon={<MoreHorizontal />} />} label={folder.name}>
              <FolderActionItems node={node} />
            </Menu>
          </>
        }
      />
      {node.children.length > 0 && (
        <section aria-label="Subfolders" className="mb-4 grid grid-cols-[repeat(auto-fill,minmax(180px,1fr))] gap-2">
          {node.children.map((c) => (
            <Link
              key={c.folder.id}
              to="/folders/$folderId"
              params={{ folderId: c.folder.id }}
              className="flex items-center gap-2 rounded-[12px] border border-line bg-panel px-3 py-2.5 text-sm transition-colors duration-150 hover:border-line-strong hover:bg-hover"
            >
              <Folder className="size-4 text-muted" aria-hidden="true" />
              <span className="min-w-0 flex-1 truncate">{c.folder.name}</span>
              <span className="text-xs text-faint">{c.folder.total_meeting_count}</span>
            </Link>
          ))}
        </section>
      )}
      <MeetingList
        key={folder.id}
        folderId={folder.id}
        hideEmpty={node.children.length > 0}
        emptyIcon={<FolderOpen />}
        texts={{ noun: "meetings", emptyTitle: "This folder is empty", emptyText: "File a meeting here from its page, or drag one onto the folder in the sidebar." }}
      />
    </Page>
  );
}
