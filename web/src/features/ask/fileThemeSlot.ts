// The theme a file playbook's run makes its file with. The choice reads the meeting files'
// catalog, and the meeting page embeds Ask, so Ask does not import it: the signed-in shell hands
// the choice in. Without it a run sends no theme and the service picks one.
import { createContext } from "react";
import type { Command } from "./commands";

export type FileThemeChoice = (command: Command) => Promise<string | null>;

export const FileThemeSlot = createContext<FileThemeChoice>(async () => null);
