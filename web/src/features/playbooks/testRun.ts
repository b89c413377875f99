// The editor's test run: the body built from the form, and what a failure shows.
import { ApiError, errorCode } from "../../lib/api/errors";
import { StreamError } from "../ask/chat";
import { payload, type PlaybookForm } from "./rules";

export function testBody(
  form: PlaybookForm,
  options: { playbookId?: string; shareToken?: string; meetingId?: string | null; input: string; timezone: string },
): Record<string, unknown> {
  const fields = payload(form);
  const name = form.name.trim();
  const body: Record<string, unknown> = { prompt: fields.prompt, scope: fields.scope };
  if (name.length >= 1 && name.length <= 60) body.name = name;
  body.description = fields.description;
  if (options.playbookId) body.playbookId = options.playbookId;
  if (options.shareToken) body.shareToken = options.shareToken;
  if (fields.scope === "meeting" && options.meetingId) body.meetingId = options.meetingId;
  const input = options.input.trim();
  if (input !== "") body.input = input;
  body.contextMode = fields.contextMode;
  if (fields.lookbackDays !== undefined) body.lookbackDays = fields.lookbackDays;
  body.includeActionItems = fields.includeActionItems;
  body.outputFormat = fields.outputFormat;
  body.toolkits = fields.toolkits;
  body.requiresToolkits = fields.requiresToolkits ?? false;
  body.inputHint = form.inputHint.trim() === "" ? null : form.inputHint.trim();
  body.inputRequired = form.inputRequired;
  if (fields.skill) {
    body.skill = fields.skill;
    body.skillOptions = fields.skillOptions;
  }
  body.timezone = options.timezone;
  body.stream_features = ["ping", "sources", "artifacts"];
  return body;
}

export type TestFix = "apps" | "meeting" | "input" | null;

export function testFailure(error: unknown): { text: string; fix: TestFix } {
  const code = errorCode(error) ?? (error instanceof StreamError ? error.code : undefined);
  const own = error instanceof Error && error.message.trim() !== "" ? error.message : null;
  if (code === "playbook_apps_missing") return { text: own ?? "Connect the apps this playbook needs, then try again.", fix: "apps" };
  if (code === "meeting_not_ready") {
    return { text: "Tev is still writing the notes for this meeting. Pick another meeting, or try again once they’re ready.", fix: "meeting" };
  }
  if (code === "playbook_input_required") return { text: own ?? "Add a few words for this playbook to work with, then run it.", fix: "input" };
  if (error instanceof ApiError && error.status === 429) {
    return { text: "You’ve run a lot of tests in a short time. Wait a minute, then try again.", fix: null };
  }
  if (error instanceof ApiError && error.status === 400 && /^["“'‘]\w/.test(error.message)) {
    return { text: "Tev couldn’t run this test with these settings. Check the playbook, then try again.", fix: null };
  }
  return { text: own ?? "Could not run the test. Check your connection and try again.", fix: null };
}
