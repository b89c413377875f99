// "Upload audio" on the list screens asks the file import to open; the import registers itself
// as the handler. Without one the lists offer no upload button.
import { createStore } from "../../lib/storage";

export type ImportHandler = (options: { folderId: string | null }) => void;

export const importHandler = createStore<ImportHandler | null>(
  () => null,
  () => {},
);
