// How the sign-out and account deletion name what the person typed that Tev does not have yet:
// those texts are kept only on this computer and go with the person.
import type { UnsentText } from "../../lib/unsent";

/** One line per text, each naming where it was typed; a meeting without a known title is "a meeting". */
export function unsentNames(texts: readonly UnsentText[], titleOf: (meetingId: string) => string | null): string[] {
  const named = (meetingId: string) => {
    const title = titleOf(meetingId)?.trim();
    return title ? `“${title}”` : "a meeting";
  };
  const lines = texts.map((text) => {
    switch (text.kind) {
      case "notes":
        return `Notes of ${named(text.meetingId)}`;
      case "user_notes":
        return `Your notes on ${named(text.meetingId)}`;
      case "recording":
        return text.title ? `Notes typed for the recording “${text.title}”` : "Notes typed for a recording";
      default:
        return "Other text you typed";
    }
  });
  return [...new Set(lines)];
}
