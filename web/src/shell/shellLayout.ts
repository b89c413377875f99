// The signed-in shell's layout state, shared by the shell and the screens.
import { createStore, railShown, shellLayoutStore, type ShellLayout } from "../lib/storage";

export function updateLayout(change: Partial<ShellLayout>): void {
  shellLayoutStore.set({ ...shellLayoutStore.get(), ...change });
}

export function setPanelShown(id: string, shown: boolean): void {
  const layout = shellLayoutStore.get();
  updateLayout({ rails: { ...layout.rails, [id]: shown } });
}

export { railShown };

/** Right-hand panels opened as a side sheet in narrow windows (not stored). */
export const panelSheet = createStore<string | null>(
  () => null,
  () => {},
);

/** The navigation rail's overlay in narrow windows (not stored). */
export const railOverlay = createStore<boolean>(
  () => false,
  () => {},
);

/** The search dialog's open state. */
export const searchDialog = createStore<boolean>(
  () => false,
  () => {},
);

/** The agent task whose sheet is open (the Ask area shows the sheet). */
export const agentTaskSheet = createStore<string | null>(
  () => null,
  () => {},
);
