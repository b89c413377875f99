// Which meetings have transcript edits on their way: the realtime socket holds back re-reads of
// their detail, which is read once the queue is empty. Small on purpose: the shell imports it.
import type { TranscriptEditTracker } from "../../lib/realtime";

const saving = new Set<string>();
const rereads = new Set<string>();
const listeners = new Set<() => void>();

export const transcriptEdits: TranscriptEditTracker & {
  begin(meetingId: string): void;
  /** Ends the mark; answers whether a re-read was held back meanwhile. */
  end(meetingId: string): boolean;
  subscribe(listener: () => void): () => void;
} = {
  isSaving: (meetingId) => saving.has(meetingId),
  rereadAfterSave: (meetingId) => {
    rereads.add(meetingId);
  },
  begin(meetingId) {
    saving.add(meetingId);
    listeners.forEach((l) => l());
  },
  end(meetingId) {
    saving.delete(meetingId);
    listeners.forEach((l) => l());
    return rereads.delete(meetingId);
  },
  subscribe(listener) {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
};
