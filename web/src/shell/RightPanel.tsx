// One right-hand panel per screen: docked beside the content in wide windows (shown or hidden,
// stored per panel id), a side sheet opened on request in narrower ones.
import { PanelRight } from "lucide-react";
import { createContext, useContext, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { IconButton, Sheet } from "../components/ui";
import { shellLayoutStore } from "../lib/storage";
import { PANEL_DOCK_WIDTH, useStore, useWideWindow } from "./hooks";
import { panelSheet, railShown, setPanelShown } from "./shellLayout";

export type PanelId = "note" | "recap" | "home" | "ask-history";

/** The element the shell keeps for the docked panel. */
export const PanelSlotContext = createContext<HTMLElement | null>(null);

/** Whether the panel `id` is open now (docked and shown, or open as a sheet). */
export function usePanelOpen(id: PanelId): boolean {
  const wide = useWideWindow(PANEL_DOCK_WIDTH);
  const layout = useStore(shellLayoutStore);
  const sheet = useStore(panelSheet);
  return wide ? railShown(layout, id) : sheet === id;
}

export function togglePanel(id: PanelId, wide: boolean): void {
  if (wide) setPanelShown(id, !railShown(shellLayoutStore.get(), id));
  else panelSheet.set(panelSheet.get() === id ? null : id);
}

/** The button that shows or hides a screen's panel. */
export function RightPanelToggle({ id, title }: { id: PanelId; title: string }) {
  const wide = useWideWindow(PANEL_DOCK_WIDTH);
  const open = usePanelOpen(id);
  return (
    <IconButton
      label={open ? `Hide ${title}` : `Show ${title}`}
      aria-pressed={open}
      icon={<PanelRight />}
      onClick={() => togglePanel(id, wide)}
    />
  );
}

/** A screen's right-hand panel. Render it anywhere in the screen. */
export function RightPanel({ id, title, children }: { id: PanelId; title: string; children: ReactNode }) {
  const slot = useContext(PanelSlotContext);
  const wide = useWideWindow(PANEL_DOCK_WIDTH);
  const layout = useStore(shellLayoutStore);
  const sheet = useStore(panelSheet);
  if (wide) {
    if (!slot || !railShown(layout, id)) return null;
    return createPortal(
      <aside aria-label={title} className="flex h-full w-[300px] flex-col overflow-y-auto border-l border-line bg-bg p-4">
        {children}
      </aside>,
      slot,
    );
  }
  return (
    <Sheet open={sheet === id} onOpenChange={(open) => panelSheet.set(open ? id : null)} title={title}>
      {children}
    </Sheet>
  );
}
