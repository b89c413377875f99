// Sending a meeting to a connected app: which apps can take it, what each is asked for, and what
// the person reads afterwards.
import type { Integration } from "../../../lib/api/readers";

export type ExportApp = "notion" | "slack" | "google_drive" | "asana" | "linear";

interface AppInfo {
  name: string;
  group: "Summary" | "Action items";
  /** The key the chosen destination is sent under. */
  key: string;
  /** The kind of destinations the app's options list. */
  kind: string;
  /** A destination must be chosen before exporting. */
  required: boolean;
}

export const EXPORT_APPS: Record<ExportApp, AppInfo> = {
  notion: { name: "Notion", group: "Summary", key: "notion_parent_page_id", kind: "pages", required: false },
  slack: { name: "Slack", group: "Summary", key: "slack_channel_id", kind: "channels", required: true },
  google_drive: { name: "Google Drive", group: "Summary", key: "drive_folder_id", kind: "folders", required: false },
  asana: { name: "Asana", group: "Action items", key: "asana_project_id", kind: "projects", required: false },
  linear: { name: "Linear", group: "Action items", key: "linear_team_id", kind: "teams", required: false },
};

const ORDER: ExportApp[] = ["notion", "slack", "google_drive", "asana", "linear"];

/** The connected apps that take exports, in two groups (empty groups left out). */
export function exportChoices(integrations: readonly Integration[]): { group: "Summary" | "Action items"; apps: ExportApp[] }[] {
  const connected = new Set(integrations.filter((i) => i.status === "connected").map((i) => i.toolkit as string));
  const apps = ORDER.filter((a) => connected.has(a));
  return (["Summary", "Action items"] as const)
    .map((group) => ({ group, apps: apps.filter((a) => EXPORT_APPS[a].group === group) }))
    .filter((g) => g.apps.length > 0);
}

/** The body's `options`: the destination under the app's key, or nothing without one. */
export function exportOptions(app: ExportApp, destination: string | null): Record<string, string> {
  return destination ? { [EXPORT_APPS[app].key]: destination } : {};
}

export interface ExportOutcome {
  ok: boolean;
  text: string;
  link: { label: string; href: string } | null;
}

export function summaryOutcome(app: ExportApp, answer: { success: boolean; external_url: string | null; message: string | null }): ExportOutcome {
  const name = EXPORT_APPS[app].name;
  if (answer.success) {
    return { ok: true, text: `Summary exported to ${name}.`, link: answer.external_url ? { label: `Open in ${name}`, href: answer.external_url } : null };
  }
  return { ok: false, text: answer.message?.trim() || "Export failed", link: null };
}

export function actionItemsOutcome(
  app: ExportApp,
  answer: { created: { title: string; external_url: string | null }[]; failed: { title: string; error: string | null }[] },
): ExportOutcome {
  const name = EXPORT_APPS[app].name;
  const n = answer.created.length;
  if (n > 0) {
    const failed = answer.failed.length > 0 ? `; ${answer.failed.length} failed` : "";
    const first = answer.created[0].external_url;
    return { ok: true, text: `Created ${n} ${name} ${n === 1 ? "item" : "items"}${failed}.`, link: first ? { label: `Open in ${name}`, href: first } : null };
  }
  return { ok: false, text: answer.failed[0]?.error?.trim() || "No items were created", link: null };
}
