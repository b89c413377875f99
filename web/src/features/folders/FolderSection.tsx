/** The rail's folder section. */
export function FolderSection() {
  return null;
}
