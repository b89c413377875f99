import { useQuery } from "@tanstack/react-query";
import { useApi } from "../../lib/api/useApi";
import { queryKeys } from "../../lib/query";
import { useFolderListPoll } from "../../lib/meetingPolling";
import type { Folder } from "../../lib/api/readers";
import { buildTree, type FolderTree } from "./tree";

// Every meeting row and folder row asks for the tree: build it once per answer, not per caller.
const trees = new WeakMap<readonly Folder[], FolderTree>();
const EMPTY: Folder[] = [];

function treeOf(folders: readonly Folder[]): FolderTree {
  let tree = trees.get(folders);
  if (!tree) {
    tree = buildTree(folders);
    trees.set(folders, tree);
  }
  return tree;
}

/** The folder list, read once and shared by every screen, and its tree. */
export function useFolders() {
  const api = useApi();
  const poll = useFolderListPoll();
  const query = useQuery({
    queryKey: queryKeys.folders.list(),
    queryFn: ({ signal }) => api.folders.list(signal),
    staleTime: 60_000,
    // A meeting that finishes processing may be filed by the service: the counts follow it.
    refetchInterval: poll,
  });
  const tree = treeOf(query.data ?? EMPTY);
  return { ...query, tree };
}
