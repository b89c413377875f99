// The open note tabs of the signed-in person: every screen that opens, renames, deletes or
// closes a meeting goes through these, so the tab strip and other windows stay in step.
import { useCallback, useMemo, useSyncExternalStore } from "react";
import { usePersonId } from "./person";
import { closeNoteTab, noteTabsStore, openNoteTab, tabTitle, type NoteTab } from "../lib/storage";

export type { NoteTab };

const NO_TABS: NoteTab[] = [];

export const noteTabs = {
  /** Opening a meeting (its page, or "Open in new tab") makes or refreshes its tab. */
  open(person: string, meetingId: string, title: unknown, now = Date.now()): void {
    const before = noteTabsStore.get(person);
    const after = openNoteTab(before, meetingId, title, now);
    if (after !== before) noteTabsStore.set(person, after);
  },
  /** A renamed meeting renames its tab, if it has one. */
  rename(person: string, meetingId: string, title: unknown): void {
    const tabs = noteTabsStore.get(person);
    const name = tabTitle(title);
    if (!tabs.some((t) => t.id === meetingId && t.title !== name)) return;
    noteTabsStore.set(
      person,
      tabs.map((t) => (t.id === meetingId ? { ...t, title: name } : t)),
    );
  },
  /** Deleted meetings, or meetings that can no longer be opened, lose their tabs. */
  remove(person: string, meetingIds: string | readonly string[]): void {
    const gone = new Set(typeof meetingIds === "string" ? [meetingIds] : meetingIds);
    const tabs = noteTabsStore.get(person);
    if (tabs.some((t) => gone.has(t.id))) noteTabsStore.set(person, tabs.filter((t) => !gone.has(t.id)));
  },
  /** Closing a tab; answers where to go when it was the current page, else null. */
  close(person: string, meetingId: string, currentId: string | null): string | null {
    const { tabs, goTo } = closeNoteTab(noteTabsStore.get(person), meetingId, currentId);
    noteTabsStore.set(person, tabs);
    return goTo;
  },
  /** Signing out from the settings pages forgets every tab of the person. */
  forget(person: string): void {
    noteTabsStore.forget(person);
  },
};

/** The signed-in person's id as the stored tabs are keyed, or null while signed out. */
export const useNotePerson = usePersonId;

/** The person's open tabs, re-rendered when they change here or in another window. */
export function useNoteTabs(person: string | null): NoteTab[] {
  const get = useCallback(() => (person ? noteTabsStore.get(person) : NO_TABS), [person]);
  return useSyncExternalStore(noteTabsStore.subscribe, get, get);
}

/** The tab operations bound to the signed-in person; each does nothing while signed out. */
export function useNoteTabActions() {
  const person = useNotePerson();
  return useMemo(
    () => ({
      open: (meetingId: string, title: unknown) => person && noteTabs.open(person, meetingId, title),
      rename: (meetingId: string, title: unknown) => person && noteTabs.rename(person, meetingId, title),
      remove: (meetingIds: string | readonly string[]) => person && noteTabs.remove(person, meetingIds),
      forget: () => person && noteTabs.forget(person),
    }),
    [person],
  );
}
