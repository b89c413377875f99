// The folder tree built from the service's flat list, and the rules for moving and dropping.
import type { Folder } from "../../lib/api/readers";

export const MAX_LEVEL = 4;

export interface FolderNode {
  folder: Folder;
  children: FolderNode[];
  /** 1 at the top. */
  level: number;
}

export interface FolderTree {
  roots: FolderNode[];
  byId: Map<string, FolderNode>;
}

const collator = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });

function sortSiblings(nodes: FolderNode[]): void {
  nodes.sort((a, b) => a.folder.position - b.folder.position || collator.compare(a.folder.name, b.folder.name));
}

/**
 * Every folder becomes a node. A folder whose parent is empty or unknown is a top-level node; so
 * is a folder on a parent cycle (the cycle is cut at the folder reached first in list order), so
 * no folder is ever lost and the walk always ends.
 */
export function buildTree(folders: readonly Folder[]): FolderTree {
  const byId = new Map<string, FolderNode>();
  for (const f of folders) if (!byId.has(f.id)) byId.set(f.id, { folder: f, children: [], level: 1 });
  const parentOf = new Map<string, string | null>();
  for (const node of byId.values()) {
    const p = node.folder.parent_id;
    parentOf.set(node.folder.id, p && p !== node.folder.id && byId.has(p) ? p : null);
  }
  // Cut cycles: walking up from each folder, a folder seen twice closes a cycle; the folder that
  // closes it becomes a top-level node.
  const settled = new Set<string>();
  for (const id of byId.keys()) {
    const path: string[] = [];
    const onPath = new Set<string>();
    let cur: string | null = id;
    while (cur !== null && !settled.has(cur)) {
      if (onPath.has(cur)) {
        parentOf.set(cur, null);
        break;
      }
      onPath.add(cur);
      path.push(cur);
      cur = parentOf.get(cur) ?? null;
    }
    for (const p of path) settled.add(p);
  }
  const roots: FolderNode[] = [];
  for (const node of byId.values()) {
    const p = parentOf.get(node.folder.id) ?? null;
    if (p === null) roots.push(node);
    else byId.get(p)!.children.push(node);
  }
  const setLevels = (nodes: FolderNode[], level: number) => {
    sortSiblings(nodes);
    for (const n of nodes) {
      n.level = level;
      setLevels(n.children, level + 1);
    }
  };
  setLevels(roots, 1);
  return { roots, byId };
}

/** The tree's parent of a folder (cycles already cut), or null at the top. */
export function parentOf(tree: FolderTree, id: string): FolderNode | null {
  for (const node of tree.byId.values()) if (node.children.some((c) => c.folder.id === id)) return node;
  return null;
}

/** The folders from the top down to `id` (inclusive). */
export function ancestry(tree: FolderTree, id: string): FolderNode[] {
  const chain: FolderNode[] = [];
  const seen = new Set<string>();
  let node = tree.byId.get(id) ?? null;
  while (node && !seen.has(node.folder.id)) {
    seen.add(node.folder.id);
    chain.unshift(node);
    node = parentOf(tree, node.folder.id);
  }
  return chain;
}

export function folderPath(tree: FolderTree, id: string): string {
  return ancestry(tree, id)
    .map((n) => n.folder.name)
    .join(" / ");
}

export function parentPath(tree: FolderTree, id: string): string {
  return ancestry(tree, id)
    .slice(0, -1)
    .map((n) => n.folder.name)
    .join(" / ");
}

export function height(node: FolderNode): number {
  return 1 + Math.max(0, ...node.children.map(height));
}

export function canHaveSubfolders(node: FolderNode): boolean {
  return node.level < MAX_LEVEL;
}

export function descendants(node: FolderNode): FolderNode[] {
  return node.children.flatMap((c) => [c, ...descendants(c)]);
}

/**
 * Folders that `moving` may not be moved into: itself, its descendants, and every folder too deep
 * for its subtree. The subtree's deepest folder lands at the target's level plus the subtree's
 * height, and may sit at most at the last level: the same limit that offers "New subfolder" on
 * every folder above the last level, so a folder without subfolders fits wherever a new
 * subfolder could be made.
 */
export function blockedTargets(tree: FolderTree, moving: FolderNode): Set<string> {
  const blocked = new Set<string>([moving.folder.id, ...descendants(moving).map((n) => n.folder.id)]);
  const h = height(moving);
  for (const node of tree.byId.values()) if (node.level + h > MAX_LEVEL) blocked.add(node.folder.id);
  return blocked;
}

/** Folders in tree order (for pickers), each with its level. */
export function flatten(nodes: readonly FolderNode[]): FolderNode[] {
  return nodes.flatMap((n) => [n, ...flatten(n.children)]);
}

// ---- Dragging

export const DRAG_TYPE = "application/x-tev-organization";

export type DragItem = { kind: "meeting"; meetingId: string; folderId: string | null } | { kind: "folder"; folderId: string };

/** Drag data from outside: only a well-formed item is accepted. */
export function readDragItem(value: unknown): DragItem | null {
  let v = value;
  if (typeof v === "string") {
    try {
      v = JSON.parse(v);
    } catch {
      return null;
    }
  }
  if (v === null || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  const id = (x: unknown) => typeof x === "string" && x.length > 0 && x.length <= 200;
  if (o.kind === "meeting" && id(o.meetingId) && (o.folderId === null || id(o.folderId))) {
    return { kind: "meeting", meetingId: o.meetingId as string, folderId: (o.folderId as string | null) ?? null };
  }
  if (o.kind === "folder" && id(o.folderId)) return { kind: "folder", folderId: o.folderId as string };
  return null;
}

/**
 * Whether `item` may be dropped on the folder `targetId` (null: "All meetings", the top level).
 * Folders must be known to the tree; a meeting's own current folder refuses it.
 */
export function canDrop(tree: FolderTree, item: DragItem, targetId: string | null): boolean {
  if (targetId !== null && !tree.byId.has(targetId)) return false;
  if (item.kind === "meeting") return item.folderId !== targetId;
  const node = tree.byId.get(item.folderId);
  if (!node) return false;
  const parent = parentOf(tree, node.folder.id);
  if (targetId === null) return parent !== null;
  if (parent?.folder.id === targetId) return false;
  return !blockedTargets(tree, node).has(targetId);
}

// ---- Texts

function count(n: number, one: string, many: string): string {
  return n === 1 ? `1 ${one}` : `${n} ${many}`;
}

/** The delete dialog's text. */
export function deleteText(tree: FolderTree, node: FolderNode): string {
  const subfolders = node.children.length;
  const meetings = node.folder.meeting_count;
  if (subfolders === 0 && meetings === 0) return "This folder is empty. No meetings are deleted.";
  const parts = [subfolders ? count(subfolders, "subfolder", "subfolders") : null, meetings ? count(meetings, "meeting", "meetings") : null].filter(Boolean);
  const parent = parentOf(tree, node.folder.id);
  const destination = parent ? `“${parent.folder.name}”` : "All meetings (unfiled)";
  return `Its ${parts.join(" and ")} will move to ${destination}. No meetings are deleted.`;
}
