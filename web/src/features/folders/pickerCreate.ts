// A folder made from the picker's "Create" choice: a top-level folder with the typed name alone.
import type { QueryClient } from "@tanstack/react-query";
import type { Folder } from "../../lib/api/readers";
import { queryKeys } from "../../lib/query";
import { folderChanged, isConflict } from "./mutations";

export type PickerCreateResult = { folder: Folder } | { error: string };

/**
 * Creates the folder and puts it in the cached folder list at once, so the caller can choose it
 * before the list is read again. A refusal is a text for the picker.
 */
export async function createFromPicker(
  create: (folder: { name: string }) => Promise<Folder>,
  qc: QueryClient,
  name: string,
): Promise<PickerCreateResult> {
  try {
    const folder = await create({ name: name.trim() });
    qc.setQueryData<Folder[]>(queryKeys.folders.list(), (list) => (list ? [...list.filter((f) => f.id !== folder.id), folder] : [folder]));
    folderChanged(qc, false);
    return { folder };
  } catch (e) {
    return { error: isConflict(e) ? "A folder with that name already exists here." : "Could not create the folder. Please try again." };
  }
}
