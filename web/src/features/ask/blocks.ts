// Interactive blocks of an answer and its sources, as the service writes them. Every address in
// them is kept only when it is http(s); anything else reads as no address.
import { z } from "zod";
import { AGENT_TASK_STATUSES, artifactSchema, httpAddress, listOf } from "../../lib/api/readers";

const text = (fallback = "") => z.string().catch(fallback);
const optText = () => z.string().nullable().catch(null);
const id = z.union([z.string().min(1), z.number().transform(String)]);

export const citationSchema = z.object({
  meeting_id: z.string().min(1),
  title: z.string(),
  date: z.string(),
  excerpt: optText(),
  speaker: optText(),
  speaker_label: optText(),
  start_seconds: z.number().nullable().catch(null),
  end_seconds: z.number().nullable().catch(null),
  chunk_index: z.number().nullable().catch(null),
  relevance_score: z.number().nullable().catch(null),
});
export type Citation = z.output<typeof citationSchema>;

const tone = z.enum(["neutral", "info", "success", "warn", "accent"]).catch("neutral");

export const PROPOSAL_STATUSES = ["pending", "confirmed", "rejected", "expired", "failed", "outcome_unknown"] as const;
export type ProposalStatus = (typeof PROPOSAL_STATUSES)[number];

const proposalBlock = z.object({
  type: z.literal("proposal"),
  v: z.number().catch(1),
  id,
  action_kind: text(),
  kicker: text(),
  title: text(),
  items: listOf(
    z.object({
      title: text(),
      badges: listOf(z.object({ label: z.string(), tone })),
      meta: optText(),
    }),
  ),
  status: z.enum(PROPOSAL_STATUSES).catch("pending"),
  expires_at: optText(),
  details: listOf(z.object({ label: text(), value: text(), multiline: z.boolean().catch(false) })),
  warnings: listOf(z.string()),
});

const rowLink = z
  .union([
    z.object({ kind: z.literal("meeting"), meeting_id: z.string().min(1) }),
    z.object({ kind: z.literal("external"), url: httpAddress }),
  ])
  .nullable()
  .catch(null)
  .transform((link) => (link && link.kind === "external" && link.url === null ? null : link));

const itemListBlock = z.object({
  type: z.literal("item_list"),
  v: z.number().catch(1),
  id,
  title: text(),
  rows: listOf(z.object({ badge: optText(), title: text(), subtitle: optText(), meta: optText(), link: rowLink.optional().transform((l) => l ?? null) })),
  footer: optText(),
});

const actionResultBlock = z.object({
  type: z.literal("action_result"),
  v: z.number().catch(1),
  id,
  status: z.enum(["success", "failure"]).catch("success"),
  title: text(),
  description: optText(),
  external_url: httpAddress,
  toolkit: optText(),
});

const suggestionsBlock = z.object({
  type: z.literal("suggestions"),
  v: z.number().catch(1),
  id,
  items: listOf(z.string().min(1)),
});

const taskBlock = z.object({
  type: z.literal("task"),
  v: z.number().catch(1),
  id,
  task_id: z.string().min(1),
  title: text(),
  status: z.enum(AGENT_TASK_STATUSES).catch("queued"),
  steps: listOf(z.object({ title: text(), status: text("pending") })),
  result: optText(),
  question: optText(),
});

const artifactBlock = artifactSchema.extend({
  type: z.literal("artifact"),
  v: z.number().catch(1),
  artifact_id: z.string().min(1),
  based_on: z.unknown().optional(),
  feature: z.unknown().optional(),
});

export const blockSchema = z.discriminatedUnion("type", [proposalBlock, itemListBlock, actionResultBlock, suggestionsBlock, taskBlock, artifactBlock]);
export type Block = z.output<typeof blockSchema>;
export type ProposalBlock = z.output<typeof proposalBlock>;
export type ItemListBlock = z.output<typeof itemListBlock>;
export type ActionResultBlock = z.output<typeof actionResultBlock>;
export type TaskBlock = z.output<typeof taskBlock>;
export type ArtifactBlock = z.output<typeof artifactBlock>;

export const PROPOSAL_OUTCOME: Record<Exclude<ProposalStatus, "pending">, string> = {
  confirmed: "Confirmed",
  rejected: "Dismissed",
  expired: "Expired — ask Tev again to redo this",
  outcome_unknown: "Sent, but no confirmation came back — check the app before asking again",
  failed: "Could not complete — see details below",
};

export const TASK_STATUS_LABELS: Record<(typeof AGENT_TASK_STATUSES)[number], string> = {
  queued: "Queued",
  running: "Working",
  waiting_approval: "Needs your okay",
  waiting_input: "Needs an answer",
  scheduled: "Scheduled",
  paused: "Paused",
  succeeded: "Done",
  failed: "Failed",
  cancelled: "Cancelled",
};

export const STEP_LABELS: Record<string, string> = {
  pending: "Not started",
  running: "In progress",
  succeeded: "Done",
  failed: "Failed",
  waiting: "Waiting",
};

const TASK_FINISHED = new Set<string>(["succeeded", "failed", "cancelled"]);

/** The controls an agent task offers in its status, in the order they are shown. */
export function taskControls(status: (typeof AGENT_TASK_STATUSES)[number]): Array<{ action: string; label: string }> {
  const controls: Array<{ action: string; label: string }> = [];
  if (status === "running" || status === "queued" || status === "scheduled") controls.push({ action: "pause", label: "Pause" });
  if (status === "paused") controls.push({ action: "resume", label: "Resume" });
  if (status === "failed") controls.push({ action: "retry", label: "Try again" });
  if (!TASK_FINISHED.has(status)) controls.push({ action: "cancel", label: "Cancel" });
  return controls;
}
