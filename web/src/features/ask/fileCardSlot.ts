// How an answer draws a generated file. The card belongs to the meeting's files, and the meeting
// page embeds Ask, so Ask does not import it: the signed-in shell hands the card in.
import { createContext, type ComponentType } from "react";
import type { Artifact } from "../../lib/api/readers";

export const FileCardSlot = createContext<ComponentType<{ file: Artifact }> | null>(null);
