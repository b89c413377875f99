// The meeting page's "Create" menu: when it is blocked, and its file playbooks grouped by kind.
import type { Command } from "../../ask/commands";
import type { PageState } from "../pageState";
import { KINDS, type FileKind } from "./artifacts";

/** The line shown instead of the file playbooks when the meeting can't be made into a file. */
export function createBlock(state: PageState): string | null {
  switch (state.kind) {
    case "discarded":
      return "Keep this recording to make files from it.";
    case "no_speech":
      return "No speech was detected, so there’s nothing to make a file from.";
    case "failed":
    case "stopped":
      return state.stage === "transcription" ? "This recording couldn’t be transcribed, so there’s nothing to make a file from." : null;
    case "processing":
      return state.stage === "transcribing" ? "Files can be made once the transcript is ready." : null;
    default:
      return null;
  }
}

const ORDER: FileKind[] = ["slides", "document", "pdf_report", "infographic", "file"];

/** The meeting-scope file playbooks, grouped by kind in the catalog's order, each under its label. */
export function fileCommandGroups(commands: Command[]): Array<{ kind: FileKind; label: string; commands: Command[] }> {
  const files = commands.filter((c) => c.scope === "meeting" && c.skill !== null && c.skill !== "" && c.isActive);
  const kindOf = (c: Command): FileKind => (ORDER.includes(c.skill as FileKind) && c.skill !== "file" ? (c.skill as FileKind) : "file");
  return ORDER.map((kind) => ({ kind, label: KINDS[kind].label, commands: files.filter((c) => kindOf(c) === kind) })).filter((g) => g.commands.length > 0);
}
