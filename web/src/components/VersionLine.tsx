/**
 * The version line: the shell's version in desktop mode (from the updater's status, which the
 * shell sends as `currentVersion`), and that the page runs in a browser otherwise.
 */
export function VersionLine({ desktop, version }: { desktop: boolean; version: string | null }) {
  if (!desktop) return <p data-testid="tev-version">Tev in the browser</p>;
  return <p data-testid="tev-version">{version === null ? "Tev" : `Tev ${version}`}</p>;
}
