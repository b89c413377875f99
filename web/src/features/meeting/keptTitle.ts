// A title typed on a meeting's page that the service does not hold yet. It is kept (lib/unsent)
// from the moment it is sent until the service takes it; a refusal marks it refused, and the
// meeting's title field offers it with the refusal, on screen now or when the meeting is opened
// again. A refusal that finds no title field of the meeting on screen (the person left while the
// rename was on its way) is told wherever the person is.
import { toast } from "sonner";
import { readTitleDraft, removeTitleDraft, writeTitleDraft } from "../../lib/unsent";

// Title fields on screen and renames on their way, by meeting.
const shown = new Map<string, number>();
const sending = new Map<string, number>();

const add = (counts: Map<string, number>, meetingId: string, by: number) => counts.set(meetingId, (counts.get(meetingId) ?? 0) + by);

/** The keeper's person: the one signed in, or "me" while the profile names none. */
export const titleOwner = (person: string | null) => person ?? "me";

const noticeId = (meetingId: string) => `title-kept:${meetingId}`;

// "On this computer" only when the storage took it; otherwise it lasts while the page does.
export const keptTitleText = (before: string, typed: string, stored: boolean) =>
  `Couldn’t rename “${before.trim() || "Untitled meeting"}” to “${typed.trim()}”. The new title is kept ${
    stored ? "on this computer" : "while Tev stays open"
  } and offered when you open the meeting again.`;

export const keptTitle = {
  /** A title field of the meeting is on screen until the answered function is called. */
  show(meetingId: string): () => void {
    add(shown, meetingId, 1);
    let open = true;
    return () => {
      if (!open) return;
      open = false;
      add(shown, meetingId, -1);
    };
  },

  isSending(meetingId: string): boolean {
    return (sending.get(meetingId) ?? 0) > 0;
  },

  /**
   * Sends `typed` (trimmed) as the meeting's new title, in place of `before`. The title is kept until
   * the service takes it; a refusal keeps it as refused, unless a newer title was typed meanwhile.
   */
  send(meetingId: string, person: string, typed: string, before: string, rename: (title: string) => Promise<unknown>): void {
    writeTitleDraft(person, meetingId, { text: typed, refused: false });
    add(sending, meetingId, 1);
    rename(typed.trim())
      .then(
        () => {
          if (readTitleDraft(person, meetingId)?.text === typed) removeTitleDraft(person, meetingId);
          toast.dismiss(noticeId(meetingId));
        },
        () => {
          const now = readTitleDraft(person, meetingId);
          if (now !== null && now.text !== typed) return;
          const stored = writeTitleDraft(person, meetingId, { text: typed, refused: true });
          // A title field on screen shows the refusal beside what was typed; otherwise the person
          // moved on, and is told where they are now.
          if ((shown.get(meetingId) ?? 0) === 0) toast.error(keptTitleText(before, typed, stored), { id: noticeId(meetingId) });
        },
      )
      .finally(() => add(sending, meetingId, -1));
  },

  /** The kept title is offered on the meeting's page: the notice that said it would be goes. */
  offered(meetingId: string): void {
    toast.dismiss(noticeId(meetingId));
  },

  /** The person settled on the title shown (or the service holds the kept one): nothing is kept. */
  drop(person: string, meetingId: string): void {
    removeTitleDraft(person, meetingId);
    toast.dismiss(noticeId(meetingId));
  },
};
