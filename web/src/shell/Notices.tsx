// The notice area: bottom right, 20 pixels from the edges, 8 apart, at most 4 at a time.
import { useSyncExternalStore } from "react";
import { Toaster } from "sonner";
import { useMediaQuery } from "./hooks";
import { useSettings } from "./settings";

/** Extra room at the bottom while the update card is shown (desktop mode). */
let bottomOffset = 20;
const listeners = new Set<() => void>();

export function setNoticeBottomOffset(px: number): void {
  bottomOffset = px;
  listeners.forEach((l) => l());
}

function subscribeOffset(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function Notices() {
  const { settings } = useSettings();
  const bottom = useSyncExternalStore(subscribeOffset, () => bottomOffset);
  // Under "system" the notices follow a change of the system's scheme as the page does.
  const systemDark = useMediaQuery("(prefers-color-scheme: dark)");
  const dark = settings.theme === "dark" || (settings.theme === "system" && systemDark);
  return (
    <Toaster
      position="bottom-right"
      offset={{ right: 20, bottom }}
      gap={8}
      visibleToasts={4}
      theme={dark ? "dark" : "light"}
      toastOptions={{
        style: { borderRadius: 10, fontSize: 13 },
      }}
    />
  );
}
