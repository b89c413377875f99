// Everything the pages keep in web storage. Every access is wrapped: a failed read counts as
// absent, a failed write is ignored (its caller learns of it when it asks), and the page goes on
// with the value in memory.

import { personId, type Profile } from "./api/tokens";

export const KEYS = {
  refreshToken: "tev_refresh_token", // local, browser mode only
  accessToken: "tev_access_token", // session, browser mode only
  settings: "tev.settings.v1",
  shell: "tev.shell.v1",
  foldersExpanded: "tev.sidebar.folders.expanded.v1",
  noteTabsPrefix: "tev.noteTabs.v1:",
  gettingStartedPrefix: "tev.gettingStarted.v1:",
  timezoneChosenPrefix: "tev.timezone.chosen:",
  chatLocal: "tev.chat.local.v1",
  artifactThemePrefix: "tev.artifactTheme.v1:",
  meetingPrimed: "tev.meeting.primed.v1",
  notesDraftPrefix: "tev.notesDraft.v1:", // + person + ":" + meeting id
  unsentPrefix: "tev.unsent.v1:", // + what the text is for (lib/unsent)
  pendingConnectionId: "tev.pendingConnectionId", // session
} as const;

type Area = "local" | "session";

function area(which: Area): Storage | null {
  try {
    return which === "local" ? window.localStorage : window.sessionStorage;
  } catch {
    return null;
  }
}

export function readItem(which: Area, key: string): string | null {
  try {
    return area(which)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Whether the storage took the value. */
export function writeItem(which: Area, key: string, value: string): boolean {
  try {
    const storage = area(which);
    if (!storage) return false;
    storage.setItem(key, value);
    return true;
  } catch {
    // Storage full or refused: the value stays in memory only.
    return false;
  }
}

export function removeItem(which: Area, key: string): void {
  try {
    area(which)?.removeItem(key);
  } catch {
    // Ignored like every other storage failure.
  }
}

/** The keys the storage holds now (none when it cannot be read). */
export function storedKeys(which: Area): string[] {
  try {
    const storage = area(which);
    if (!storage) return [];
    return Array.from({ length: storage.length }, (_, i) => storage.key(i)).filter((key): key is string => key !== null);
  } catch {
    return [];
  }
}

export function readJson(which: Area, key: string): unknown {
  const text = readItem(which, key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function writeJson(which: Area, key: string, value: unknown): boolean {
  return writeItem(which, key, JSON.stringify(value));
}

export function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// ---------------------------------------------------------------------------------------------
// A small module-level cache with subscribers: a read fills the cache from storage once, a
// write updates the cache, writes storage and tells the subscribers.

export interface Store<T> {
  get(): T;
  set(value: T): void;
  subscribe(listener: () => void): () => void;
  /** Forgets the cached value so the next read comes from storage (another window wrote it). */
  invalidate(): void;
}

export function createStore<T>(read: () => T, write: (value: T) => void): Store<T> {
  let cached: { value: T } | null = null;
  const listeners = new Set<() => void>();
  const notify = () => listeners.forEach((l) => l());
  return {
    get() {
      if (cached === null) cached = { value: read() };
      return cached.value;
    },
    set(value) {
      cached = { value };
      write(value);
      notify();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    invalidate() {
      cached = null;
      notify();
    },
  };
}

// ---------------------------------------------------------------------------------------------
// Interface settings.

export type Theme = "light" | "dark" | "system";

export interface CalendarSync {
  sync: boolean;
  notify: boolean;
}

export interface InterfaceSettings {
  theme: Theme;
  themePicked: boolean;
  appLanguage: string;
  summaryLanguage: string;
  calendarSync: Record<string, CalendarSync>;
}

export const DEFAULT_SETTINGS: InterfaceSettings = {
  theme: "light",
  themePicked: false,
  appLanguage: "auto",
  summaryLanguage: "auto",
  calendarSync: {},
};

function validSettings(value: unknown): InterfaceSettings | null {
  if (!isObject(value)) return null;
  const out: InterfaceSettings = { ...DEFAULT_SETTINGS, calendarSync: {} };
  if ("theme" in value) {
    if (value.theme !== "light" && value.theme !== "dark" && value.theme !== "system") return null;
    out.theme = value.theme;
  }
  if ("themePicked" in value) {
    if (typeof value.themePicked !== "boolean") return null;
    out.themePicked = value.themePicked;
  }
  for (const key of ["appLanguage", "summaryLanguage"] as const) {
    if (key in value) {
      if (typeof value[key] !== "string") return null;
      out[key] = value[key] as string;
    }
  }
  if ("calendarSync" in value) {
    if (!isObject(value.calendarSync)) return null;
    for (const [toolkit, entry] of Object.entries(value.calendarSync)) {
      if (!isObject(entry) || typeof entry.sync !== "boolean" || typeof entry.notify !== "boolean") return null;
      out.calendarSync[toolkit] = { sync: entry.sync, notify: entry.notify };
    }
  }
  return out;
}

/** Reads the settings; anything invalid gives the defaults, and an unchosen "system" reads as light. */
export function readSettings(): InterfaceSettings {
  const settings = validSettings(readJson("local", KEYS.settings)) ?? { ...DEFAULT_SETTINGS, calendarSync: {} };
  if (settings.theme === "system" && !settings.themePicked) settings.theme = "light";
  return settings;
}

export function writeSettings(settings: InterfaceSettings): void {
  writeJson("local", KEYS.settings, settings);
}

/** One field changed; choosing a theme also records that the person picked one. */
export function withSetting<K extends keyof InterfaceSettings>(
  settings: InterfaceSettings,
  key: K,
  value: InterfaceSettings[K],
): InterfaceSettings {
  const next = { ...settings, [key]: value };
  if (key === "theme") next.themePicked = true;
  return next;
}

// ---------------------------------------------------------------------------------------------
// Window layout.

export const SIDEBAR_MIN = 220;
export const SIDEBAR_MAX = 420;
export const SIDEBAR_DEFAULT = 272;
const SIDEBAR_OLD_DEFAULT = 300;
const SIDEBAR_SNAP = 12;

export interface ShellLayout {
  sidebarWidth: number;
  sidebarCollapsed: boolean;
  foldersCollapsed: boolean;
  rails: Record<string, boolean>;
  menuVersion: 2;
}

export function clampSidebarWidth(width: number): number {
  return Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, Math.round(width)));
}

/** A width chosen by resizing: clamped, and snapped to the default when within 12 pixels. */
export function resizedSidebarWidth(width: number): number {
  const clamped = clampSidebarWidth(width);
  return Math.abs(clamped - SIDEBAR_DEFAULT) <= SIDEBAR_SNAP ? SIDEBAR_DEFAULT : clamped;
}

export function readShellLayout(): ShellLayout {
  const value = readJson("local", KEYS.shell);
  const layout: ShellLayout = {
    sidebarWidth: SIDEBAR_DEFAULT,
    sidebarCollapsed: false,
    foldersCollapsed: false,
    rails: {},
    menuVersion: 2,
  };
  if (!isObject(value)) return layout;
  if (typeof value.sidebarWidth === "number" && Number.isFinite(value.sidebarWidth)) {
    layout.sidebarWidth = value.sidebarWidth === SIDEBAR_OLD_DEFAULT ? SIDEBAR_DEFAULT : clampSidebarWidth(value.sidebarWidth);
  }
  if (value.menuVersion === 2 && typeof value.sidebarCollapsed === "boolean") layout.sidebarCollapsed = value.sidebarCollapsed;
  if (typeof value.foldersCollapsed === "boolean") layout.foldersCollapsed = value.foldersCollapsed;
  if (isObject(value.rails)) {
    for (const [id, shown] of Object.entries(value.rails)) if (typeof shown === "boolean") layout.rails[id] = shown;
  }
  return layout;
}

export const shellLayoutStore = createStore(readShellLayout, (v) => writeJson("local", KEYS.shell, v));

/** A right-hand panel without an entry counts as shown. */
export function railShown(layout: ShellLayout, id: string): boolean {
  return layout.rails[id] ?? true;
}

// ---------------------------------------------------------------------------------------------
// Folders open in the sidebar.

export const expandedFoldersStore = createStore<string[]>(
  () => {
    const value = readJson("local", KEYS.foldersExpanded);
    return Array.isArray(value) ? value.filter((id): id is string => typeof id === "string") : [];
  },
  (ids) => writeJson("local", KEYS.foldersExpanded, ids),
);

export function toggleFolder(ids: string[], id: string): string[] {
  return ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id];
}

// ---------------------------------------------------------------------------------------------
// Note tabs.

export const MAX_NOTE_TABS = 8;
const MAX_TAB_TITLE = 200;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export interface NoteTab {
  id: string;
  title: string | null;
  lastActiveAt: number;
}

export function tabTitle(title: unknown): string | null {
  if (typeof title !== "string") return null;
  const collapsed = title.replace(/\s+/g, " ").trim().slice(0, MAX_TAB_TITLE);
  return collapsed === "" ? null : collapsed;
}

/** Stored tabs: invalid ids dropped, duplicates keep the most recent, at most 8 most recent. */
export function readNoteTabs(person: string): NoteTab[] {
  const value = readJson("local", KEYS.noteTabsPrefix + person);
  const list = isObject(value) && Array.isArray(value.tabs) ? value.tabs : [];
  const byId = new Map<string, NoteTab>();
  for (const entry of list) {
    if (!isObject(entry) || typeof entry.id !== "string" || !UUID.test(entry.id)) continue;
    const tab: NoteTab = {
      id: entry.id,
      title: tabTitle(entry.title),
      lastActiveAt: typeof entry.lastActiveAt === "number" && Number.isFinite(entry.lastActiveAt) ? entry.lastActiveAt : 0,
    };
    const seen = byId.get(tab.id);
    if (!seen || seen.lastActiveAt < tab.lastActiveAt) byId.set(tab.id, tab);
  }
  const tabs = [...byId.values()];
  if (tabs.length <= MAX_NOTE_TABS) return tabs;
  const keep = new Set(
    [...tabs].sort((a, b) => b.lastActiveAt - a.lastActiveAt).slice(0, MAX_NOTE_TABS).map((t) => t.id),
  );
  return tabs.filter((t) => keep.has(t.id));
}

export function writeNoteTabs(person: string, tabs: NoteTab[]): void {
  if (tabs.length === 0) removeItem("local", KEYS.noteTabsPrefix + person);
  else writeJson("local", KEYS.noteTabsPrefix + person, { tabs });
}

/** Opening a meeting makes or refreshes its tab and evicts the least recent others beyond 8. */
export function openNoteTab(tabs: NoteTab[], id: string, title: unknown, now: number): NoteTab[] {
  if (!UUID.test(id)) return tabs;
  const next = tabs.some((t) => t.id === id)
    ? tabs.map((t) => (t.id === id ? { id, title: tabTitle(title), lastActiveAt: now } : t))
    : [...tabs, { id, title: tabTitle(title), lastActiveAt: now }];
  while (next.length > MAX_NOTE_TABS) {
    let oldest = -1;
    next.forEach((t, i) => {
      if (t.id !== id && (oldest < 0 || t.lastActiveAt < next[oldest].lastActiveAt)) oldest = i;
    });
    next.splice(oldest, 1);
  }
  return next;
}

/** Closing a tab; when it was the current page, where to go next (the tab after, before, or home). */
export function closeNoteTab(tabs: NoteTab[], id: string, currentId: string | null): { tabs: NoteTab[]; goTo: string | null } {
  const index = tabs.findIndex((t) => t.id === id);
  if (index < 0) return { tabs, goTo: null };
  const next = tabs.filter((t) => t.id !== id);
  if (currentId !== id) return { tabs: next, goTo: null };
  const neighbour = tabs[index + 1] ?? tabs[index - 1];
  return { tabs: next, goTo: neighbour ? `/meetings/${neighbour.id}` : "/" };
}

/** The open note tabs per person, shared by every screen and kept in step with other windows. */
export const noteTabsStore = (() => {
  const cache = new Map<string, NoteTab[]>();
  const listeners = new Set<() => void>();
  const notify = () => listeners.forEach((l) => l());
  let listening = false;
  const listen = () => {
    if (listening || typeof window === "undefined") return;
    listening = true;
    window.addEventListener("storage", (e) => {
      if (e.key === null) {
        cache.clear();
        notify();
      } else if (e.key.startsWith(KEYS.noteTabsPrefix)) {
        cache.delete(e.key.slice(KEYS.noteTabsPrefix.length));
        notify();
      }
    });
  };
  return {
    get(person: string): NoteTab[] {
      listen();
      let tabs = cache.get(person);
      if (tabs === undefined) {
        tabs = readNoteTabs(person);
        cache.set(person, tabs);
      }
      return tabs;
    },
    set(person: string, tabs: NoteTab[]): void {
      cache.set(person, tabs);
      writeNoteTabs(person, tabs);
      notify();
    },
    /** Signing out from the settings pages forgets the person's tabs. */
    forget(person: string): void {
      this.set(person, []);
    },
    subscribe(listener: () => void): () => void {
      listen();
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
})();

// ---------------------------------------------------------------------------------------------
// Smaller records.

export interface GettingStarted {
  expanded: boolean;
  shown: boolean;
  finished: boolean;
  visited: string[];
}

const STEP_IDS = ["first-conversation", "ask-tev", "connect-apps", "summary-template", "first-call", "auto-record", "notifications"];

export function readGettingStarted(person: string): GettingStarted {
  const value = readJson("local", KEYS.gettingStartedPrefix + person);
  const v = isObject(value) ? value : {};
  return {
    expanded: typeof v.expanded === "boolean" ? v.expanded : true,
    shown: v.shown === true,
    finished: v.finished === true,
    visited: Array.isArray(v.visited) ? v.visited.filter((s): s is string => typeof s === "string" && STEP_IDS.includes(s)) : [],
  };
}

export function writeGettingStarted(person: string, state: GettingStarted): void {
  writeJson("local", KEYS.gettingStartedPrefix + person, state);
}

export function chosenTimezone(person: string | null): string | null {
  return readItem("local", KEYS.timezoneChosenPrefix + (person ?? "me"));
}

export function setChosenTimezone(person: string | null, zone: string | null): void {
  const key = KEYS.timezoneChosenPrefix + (person ?? "me");
  if (zone === null) removeItem("local", key);
  else writeItem("local", key, zone);
}

export interface ChatLocal {
  titles: Record<string, string>;
  feedback: Record<string, "up" | "down">;
}

export function readChatLocal(): ChatLocal {
  const value = readJson("local", KEYS.chatLocal);
  const out: ChatLocal = { titles: {}, feedback: {} };
  if (!isObject(value)) return out;
  if (isObject(value.titles)) {
    for (const [id, name] of Object.entries(value.titles)) if (typeof name === "string") out.titles[id] = name;
  }
  if (isObject(value.feedback)) {
    for (const [id, f] of Object.entries(value.feedback)) if (f === "up" || f === "down") out.feedback[id] = f;
  }
  return out;
}

export const chatLocalStore = createStore(readChatLocal, (v) => writeJson("local", KEYS.chatLocal, v));

export type ArtifactTheme = "clay" | "sand" | "ink" | "slate";
const ARTIFACT_THEMES: readonly string[] = ["clay", "sand", "ink", "slate"];

export function readArtifactTheme(person: string): ArtifactTheme | null {
  const text = readItem("local", KEYS.artifactThemePrefix + person);
  if (text === null) return null;
  let theme: unknown = text;
  try {
    const parsed = JSON.parse(text) as unknown;
    theme = isObject(parsed) ? parsed.theme : parsed;
  } catch {
    // A bare theme name.
  }
  return typeof theme === "string" && ARTIFACT_THEMES.includes(theme) ? (theme as ArtifactTheme) : null;
}

/** The file theme last chosen by the signed-in person, keyed by the person id (not the raw profile id). */
export function readPersonArtifactTheme(profile: Profile | null | undefined, token: string | null | undefined): ArtifactTheme | null {
  const person = personId(profile, token);
  return person === null ? null : readArtifactTheme(person);
}

export function writeArtifactTheme(person: string, theme: ArtifactTheme | null): void {
  const key = KEYS.artifactThemePrefix + person;
  if (theme === null) removeItem("local", key);
  else writeJson("local", key, { theme });
}

export function meetingPrimed(): boolean {
  return readItem("local", KEYS.meetingPrimed) === "1";
}

export function setMeetingPrimed(): void {
  writeItem("local", KEYS.meetingPrimed, "1");
}

export function pendingConnectionId(): string | null {
  return readItem("session", KEYS.pendingConnectionId);
}

export function setPendingConnectionId(id: string | null): void {
  if (id === null) removeItem("session", KEYS.pendingConnectionId);
  else writeItem("session", KEYS.pendingConnectionId, id);
}
