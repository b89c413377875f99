import { Placeholder } from "../../components/Placeholder";

export function FolderScreen({ folderId: _id }: { folderId: string }) {
  return <Placeholder title="Folder" />;
}
