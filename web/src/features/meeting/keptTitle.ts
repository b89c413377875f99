// A title typed on a meeting's page that the service does not hold yet. It is kept (lib/unsent)
// from the moment it is sent until the service takes it; a refusal marks it refused, and the
// meeting's title field offers it with the refusal, on screen now or when the meeting is opened
// again. A refusal that finds no title field of the meeting on screen (the person left while the
// rename was on its way), or one the field showed only as it went, is told wherever the person is.
// A kept title is superseded by any newer rename the service took, from whichever screen, and goes
// with the meeting or the person's sign-out.
import { toast } from "sonner";
import { ApiError } from "../../lib/api/errors";
import {
  meetingDeleted,
  readTitleDraft,
  removeTitleDraft,
  titleOwner,
  titleRenameSent,
  titleRenameTaken,
  titleStamp,
  titleSuperseded,
  unsentPerson,
  writeTitleDraft,
} from "../../lib/unsent";

export { titleOwner };

// Title fields on screen and renames on their way, by meeting.
const shown = new Map<string, number>();
const sending = new Map<string, number>();
// Refusals a title field showed that the person has not come back to yet: told when the last field
// of the meeting goes with them still kept.
const untold = new Map<string, { person: string; signedIn: string | null; before: string; typed: string; stored: boolean }>();

const add = (counts: Map<string, number>, meetingId: string, by: number) => counts.set(meetingId, (counts.get(meetingId) ?? 0) + by);

const noticeId = (meetingId: string) => `title-kept:${meetingId}`;

// "On this computer" only when the storage took it; otherwise it lasts while the page does.
export const keptTitleText = (before: string, typed: string, stored: boolean) =>
  `Couldn’t rename “${before.trim() || "Untitled meeting"}” to “${typed.trim()}”. The new title is kept ${
    stored ? "on this computer" : "while Tev stays open"
  } and offered when you open the meeting again.`;

function tell(meetingId: string, before: string, typed: string, stored: boolean): void {
  toast.error(keptTitleText(before, typed, stored), { id: noticeId(meetingId) });
}

export const keptTitle = {
  /** A title field of the meeting is on screen until the answered function is called. */
  show(meetingId: string): () => void {
    add(shown, meetingId, 1);
    let open = true;
    return () => {
      if (!open) return;
      open = false;
      add(shown, meetingId, -1);
      if ((shown.get(meetingId) ?? 0) > 0) return;
      const refusal = untold.get(meetingId);
      untold.delete(meetingId);
      // Not after a sign-out: the kept title went with the person.
      const kept = refusal && unsentPerson() === refusal.signedIn ? readTitleDraft(refusal.person, meetingId) : null;
      if (refusal && kept?.refused && kept.text === refusal.typed) tell(meetingId, refusal.before, refusal.typed, refusal.stored);
    };
  },

  /** The person is at the meeting's title field: a refusal it shows has reached them. */
  seen(meetingId: string): void {
    untold.delete(meetingId);
  },

  isSending(meetingId: string): boolean {
    return (sending.get(meetingId) ?? 0) > 0;
  },

  /**
   * Sends `typed` (trimmed) as the meeting's new title, in place of `before`. The title is kept until
   * the service takes it; a refusal keeps it as refused, unless a newer title was typed meanwhile,
   * a newer rename was taken, the meeting is gone or the person signed out.
   */
  send(meetingId: string, person: string, typed: string, before: string, rename: (title: string) => Promise<unknown>): void {
    const at = titleStamp();
    const signedIn = unsentPerson();
    writeTitleDraft(person, meetingId, { text: typed, refused: false, at });
    add(sending, meetingId, 1);
    rename(typed.trim())
      .then(
        () => {
          const now = readTitleDraft(person, meetingId);
          if (now !== null && now.at <= at) removeTitleDraft(person, meetingId);
          toast.dismiss(noticeId(meetingId));
        },
        (error: unknown) => {
          const now = readTitleDraft(person, meetingId);
          if (error instanceof ApiError && error.status === 404) meetingDeleted(person, meetingId);
          const signedOut = signedIn !== null && unsentPerson() !== signedIn;
          if (signedOut || titleSuperseded(meetingId, at)) {
            if (now !== null && now.at <= at) removeTitleDraft(person, meetingId);
            return;
          }
          if (now !== null && now.at > at) return;
          const stored = writeTitleDraft(person, meetingId, { text: typed, refused: true, at });
          // A title field on screen shows the refusal beside what was typed; otherwise the person
          // moved on, and is told where they are now. A field that goes before the person came back
          // to it tells it as it goes.
          if ((shown.get(meetingId) ?? 0) === 0) tell(meetingId, before, typed, stored);
          else untold.set(meetingId, { person, signedIn, before, typed, stored });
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
    untold.delete(meetingId);
    removeTitleDraft(person, meetingId);
    toast.dismiss(noticeId(meetingId));
  },

  /** A rename of the meeting from any screen is on its way; answers its stamp. */
  sent(meetingId: string): number {
    return titleRenameSent(meetingId);
  },

  /** The service took the rename stamped `stamp`: an older kept title goes, with its notice. */
  taken(person: string, meetingId: string, stamp: number): void {
    const kept = readTitleDraft(person, meetingId);
    titleRenameTaken(person, meetingId, stamp);
    if (kept !== null && kept.at <= stamp) {
      untold.delete(meetingId);
      toast.dismiss(noticeId(meetingId));
    }
  },

  /** The meeting was deleted: nothing is kept or told for it. */
  deleted(person: string, meetingId: string): void {
    untold.delete(meetingId);
    meetingDeleted(person, meetingId);
    toast.dismiss(noticeId(meetingId));
  },
};
