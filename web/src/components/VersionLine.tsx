import { useEffect, useState } from "react";
import { appConfig, isDesktop } from "../lib/desktop";

/** Shows the shell's version in desktop mode, and that the page runs in a browser otherwise. */
export function VersionLine() {
  const desktop = isDesktop();
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    if (!desktop) return;
    let alive = true;
    appConfig().then(
      (config) => {
        if (alive && typeof config?.version === "string") setVersion(config.version);
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [desktop]);
  if (!desktop) return <p data-testid="tev-version">Tev in the browser</p>;
  return <p data-testid="tev-version">{version === null ? "Tev" : `Tev ${version}`}</p>;
}
