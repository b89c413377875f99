// The folder picker's choices for a search text.
import type { FolderNode, FolderTree } from "./tree";
import { flatten, parentPath } from "./tree";

export type PickerChoice =
  | { kind: "root" }
  | { kind: "folder"; node: FolderNode; parentPath: string | null }
  | { kind: "create"; name: string };

export function pickerChoices(tree: FolderTree, text: string, allowCreate: boolean): PickerChoice[] {
  const query = text.trim().toLowerCase();
  const choices: PickerChoice[] = [];
  if (query === "") {
    choices.push({ kind: "root" });
    for (const node of flatten(tree.roots)) choices.push({ kind: "folder", node, parentPath: null });
  } else {
    for (const node of flatten(tree.roots)) {
      if (node.folder.name.toLowerCase().includes(query)) choices.push({ kind: "folder", node, parentPath: parentPath(tree, node.folder.id) || null });
    }
  }
  // Only a top-level name counts as taken: a subfolder of that name still offers "Create".
  if (allowCreate && query !== "" && !tree.roots.some((n) => n.folder.name.trim().toLowerCase() === query)) {
    choices.push({ kind: "create", name: text.trim() });
  }
  return choices;
}
