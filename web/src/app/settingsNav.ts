// The settings navigation: its groups, entries and the filter that narrows them.

export interface SettingsEntry {
  path: string;
  label: string;
  keywords: readonly string[];
  desktopOnly?: boolean;
}

export interface SettingsGroup {
  label: string;
  entries: readonly SettingsEntry[];
}

export const SETTINGS_GROUPS: readonly SettingsGroup[] = [
  {
    label: "Personal",
    entries: [
      { path: "/settings/general", label: "General", keywords: ["appearance", "theme", "dark", "language", "dictionary"] },
      { path: "/settings/profile", label: "Profile", keywords: ["account", "name", "email", "photo", "timezone", "sign out", "delete"] },
    ],
  },
  {
    label: "Notes",
    entries: [
      { path: "/settings/summary", label: "Summary", keywords: ["transcription", "model", "auto summarize", "email summaries"] },
      { path: "/settings/recording", label: "Recording", keywords: ["microphone", "audio", "meetings", "detection"], desktopOnly: true },
      { path: "/settings/templates", label: "Templates", keywords: ["summary templates", "sections"] },
      { path: "/settings/storage", label: "Storage", keywords: ["audio", "recordings", "deleted", "storage"] },
    ],
  },
  {
    label: "Integrations",
    entries: [
      {
        path: "/settings/connections",
        label: "Connections",
        keywords: ["calendar", "google", "outlook", "drive", "asana", "linear", "notion", "slack", "apps", "integrations"],
      },
    ],
  },
  {
    label: "More",
    entries: [
      { path: "/settings/support", label: "Support", keywords: ["help", "feedback", "contact", "about"] },
      { path: "/settings/developers", label: "Developers", keywords: ["api", "keys", "mcp", "export", "docs"] },
    ],
  },
];

/** The groups left by the filter text; groups without entries are dropped. */
export function filterSettings(groups: readonly SettingsGroup[], filter: string, desktop: boolean): SettingsGroup[] {
  const needle = filter.trim().toLowerCase();
  return groups
    .map((g) => ({
      label: g.label,
      entries: g.entries.filter(
        (e) =>
          (desktop || !e.desktopOnly) &&
          (needle === "" || e.label.toLowerCase().includes(needle) || e.keywords.some((k) => k.includes(needle))),
      ),
    }))
    .filter((g) => g.entries.length > 0);
}
