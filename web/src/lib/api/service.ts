// Typed calls of every service path the pages use. Each goes through the authorised client and
// reads its answer with the lenient readers; ids in paths are percent-encoded.
import { absentFeatures, type Feature } from "../query";
import { apiUrl } from "../env";
import type { ApiClient } from "./client";
import { fetchWithin } from "./deadline";
import { ApiError, errorCode, readApiError } from "./errors";
import { currentProfile, type Profile } from "./tokens";
import {
  actionItemsAnswer,
  actionItemsExportAnswer,
  agentEventSchema,
  agentTaskSchema,
  apiKeySchema,
  artifactCatalogAnswer,
  artifactDownloadAnswer,
  artifactSchema,
  chatRecord,
  connectAnswer,
  dataExportSchema,
  defaultTemplateAnswer,
  downloadFileName,
  findChatList,
  folderSchema,
  foldersAnswer,
  integrationOptionsAnswer,
  integrationSchema,
  isAbsentFeature,
  isKnownSkill,
  listIn,
  listOf,
  meetingListPage,
  meetingSchema,
  photoUploadAnswer,
  playbookCommandsAnswer,
  playbookSchema,
  playbooksAnswer,
  readRecaps,
  readSummaries,
  recapTodayAnswer,
  recordIn,
  scheduledTaskSchema,
  segmentsEditAnswer,
  shareAnswer,
  sharedMeetingAnswer,
  speakersAnswer,
  suggestionSchema,
  summaryExportAnswer,
  summaryTemplateSchema,
  meetingAttachmentSchema,
  taskRunSchema,
  transcriptionSettingsAnswer,
  uploadStatusAnswer,
  uploadUrlsAnswer,
  userSettingsSchema,
  verifyConnectionAnswer,
  visualSchema,
  type Schedule,
  type Toolkit,
  type UserSettings,
} from "./readers";

const enc = encodeURIComponent;

/** A query string from the given values; undefined and null are left out. */
export function query(params: Record<string, string | number | boolean | null | undefined>): string {
  const search = new URLSearchParams();
  for (const [key, value] of Object.entries(params)) {
    if (value !== undefined && value !== null) search.set(key, String(value));
  }
  const text = search.toString();
  return text === "" ? "" : `?${text}`;
}

function json(method: string, body?: unknown): RequestInit {
  return body === undefined ? { method } : { method, body: JSON.stringify(body) };
}

function obj(answer: unknown): Record<string, unknown> {
  return answer !== null && typeof answer === "object" && !Array.isArray(answer) ? (answer as Record<string, unknown>) : {};
}

/**
 * Remembers a feature as absent when the answer says the service does not offer it: by status, or
 * by the feature's own refusal code (`offCode`), whatever status that came with.
 */
async function feature<T>(name: Feature, call: Promise<T>, offCode?: string): Promise<T> {
  try {
    return await call;
  } catch (error) {
    if (isAbsentFeature(error) || (offCode !== undefined && errorCode(error) === offCode)) absentFeatures.add(name);
    throw error;
  }
}

/** The answer of a single-record read; a record that does not validate fails the read. */
function one<T>(schema: { safeParse(v: unknown): { success: true; data: T } | { success: false } }, answer: unknown): T {
  const r = schema.safeParse(answer);
  if (!r.success) throw new ApiError("The service sent an answer the page cannot read.", 200);
  return r.data;
}

export interface MeetingListParams {
  q?: string;
  title?: string;
  page?: number;
  limit?: number;
  start_date?: string;
  end_date?: string;
  folder_id?: string;
  include_subfolders?: boolean;
}

export interface NewUpload {
  title: string;
  recorded_at?: string;
  meeting_length?: number;
  file: { name: string; content_type: string; size_bytes: number };
}

export type PlaybookReadParams = { view?: string; scope?: string; category?: string; q?: string };

export function serviceCalls(client: ApiClient) {
  const get = (path: string, signal?: AbortSignal) => client.request<unknown>(path, { signal });
  const send = (method: string, path: string, body?: unknown) => client.request<unknown>(path, json(method, body));

  const meetings = {
    list: async (params: MeetingListParams = {}, signal?: AbortSignal) => {
      const { include_subfolders, ...rest } = params;
      // Subfolders count only within a folder.
      const q = query({
        sortBy: "created_at:desc",
        ...rest,
        include_subfolders: rest.folder_id === undefined ? undefined : include_subfolders,
      });
      return meetingListPage.parse(await get(`/meetings${q}`, signal));
    },
    detail: async (id: string, signal?: AbortSignal) =>
      one(meetingSchema, await get(`/meetings/${enc(id)}?include=transcription%2Csummaries%2Ctranscript_text`, signal)),
    update: (id: string, changes: { title?: string; folder_id?: string | null; user_notes?: string }) =>
      send("PUT", `/meetings/${enc(id)}`, changes).then(() => undefined),
    remove: (id: string) => send("DELETE", `/meetings/${enc(id)}`).then(() => undefined),
    restore: (id: string) => feature("restore", send("POST", `/meetings/${enc(id)}/restore`)).then(() => undefined),
    retrySummary: (id: string) =>
      feature("retry", send("POST", `/meetings/${enc(id)}/retry`, { stage: "summary" })).then(() => undefined),
    summaries: async (id: string, signal?: AbortSignal) => readSummaries(await get(`/meetings/${enc(id)}/summaries`, signal)),
    summarize: (id: string, options: { templateId?: string; summaryLength?: string } = {}) => {
      const body: Record<string, string> = {};
      if (options.templateId !== undefined) body.templateId = options.templateId;
      if (options.summaryLength !== undefined) body.summaryLength = options.summaryLength;
      return send("POST", `/meetings/${enc(id)}/summaries`, Object.keys(body).length ? body : undefined).then(() => undefined);
    },
    /** Saves an edited summary; answers the id of the new version when the service names it. */
    saveSummary: async (id: string, summary: string, baseSummaryId?: string): Promise<string | null> => {
      const answer = obj(await send("PUT", `/meetings/${enc(id)}/summary`, baseSummaryId ? { summary, base_summary_id: baseSummaryId } : { summary }));
      const inner = obj(answer.summary);
      const newId = answer.id ?? answer.summary_id ?? inner.id ?? inner.summary_id;
      return typeof newId === "string" || typeof newId === "number" ? String(newId) : null;
    },
    speakers: async (id: string, signal?: AbortSignal) => speakersAnswer.parse(await get(`/meetings/${enc(id)}/speakers`, signal)),
    assignSpeakers: (id: string, assignments: Record<string, string | null>, regenerateSummary = false) =>
      send(
        "PATCH",
        `/meetings/${enc(id)}/speakers`,
        regenerateSummary ? { assignments, regenerate_summary: true } : { assignments },
      ).then(() => undefined),
    editSegments: async (
      id: string,
      edits: Array<({ segment_id: string } | { index: number }) & { text?: string; speaker?: string }>,
    ) => segmentsEditAnswer.parse(await feature("transcript-edit", send("PATCH", `/meetings/${enc(id)}/transcript/segments`, { edits }))),
    share: async (id: string, signal?: AbortSignal) => shareAnswer.parse(await get(`/meetings/${enc(id)}/share`, signal)).share,
    createShare: async (id: string) => shareAnswer.parse(await send("POST", `/meetings/${enc(id)}/share`, {})).share,
    setShareTranscript: async (id: string, includeTranscript: boolean) =>
      shareAnswer.parse(await send("POST", `/meetings/${enc(id)}/share`, { include_transcript: includeTranscript })).share,
    removeShare: (id: string) => send("DELETE", `/meetings/${enc(id)}/share`).then(() => undefined),
    /** The meeting as a file: its bytes and the name to save it under. */
    download: async (id: string, format: "md" | "pdf", includeTranscript: boolean, title: string) => {
      const response = await client.stream(
        `/meetings/${enc(id)}/download${query({ format, include_transcript: includeTranscript ? "true" : undefined })}`,
      );
      const blob = await response.blob();
      return { blob, name: downloadFileName(response.headers.get("content-disposition"), title, format) };
    },
    attachments: async (id: string, signal?: AbortSignal) =>
      listOf(meetingAttachmentSchema).parse(listIn(await get(`/meetings/${enc(id)}/attachments`, signal), ["attachments"])),
    actionItems: async (id: string, signal?: AbortSignal) =>
      actionItemsAnswer.parse(await get(`/meetings/${enc(id)}/action-items`, signal)).action_items,
    visuals: async (id: string, signal?: AbortSignal) =>
      listOf(visualSchema).parse(listIn(await get(`/meetings/${enc(id)}/visuals`, signal), ["visuals"])),
    makeVisual: async (id: string, template: string, regenerate = false, signal?: AbortSignal) =>
      one(
        visualSchema,
        obj(
          await client.request<unknown>(`/meetings/${enc(id)}/visuals`, {
            ...json("POST", regenerate ? { template, regenerate: true } : { template }),
            signal,
          }),
        ).visual,
      ),
    artifacts: async (id: string, signal?: AbortSignal) =>
      listOf(artifactSchema).parse(
        listIn(await feature("artifacts", get(`/meetings/${enc(id)}/artifacts`, signal)), ["artifacts"]),
      ),
    createUpload: async (upload: NewUpload) => {
      const body: Record<string, unknown> = { title: upload.title, number_of_chunks: 1, source: "upload" };
      if (upload.recorded_at !== undefined) body.recorded_at = upload.recorded_at;
      if (upload.meeting_length !== undefined) body.meeting_length = upload.meeting_length;
      body.file = { ...upload.file, name: upload.file.name.slice(0, 255) };
      return uploadUrlsAnswer.parse(await send("POST", "/meetings", body));
    },
    completeUpload: async (id: string) =>
      uploadStatusAnswer.parse(await send("PUT", `/meetings/${enc(id)}/upload-status`, { upload_status: "completed" })),
    reRequestUploadUrls: async (id: string, chunkIndices: number[]) =>
      uploadUrlsAnswer.parse(
        await send("POST", `/meetings/${enc(id)}/re-request-upload-urls`, { chunk_indices: chunkIndices.length ? chunkIndices : [0] }),
      ).upload_urls,
  };

  const folders = {
    list: async (signal?: AbortSignal) => foldersAnswer.parse(await get("/folders", signal)).folders,
    create: async (folder: { name: string; parent_id?: string | null; description?: string }) => {
      const body: Record<string, unknown> = { name: folder.name.trim() };
      if (folder.parent_id !== undefined) body.parent_id = folder.parent_id;
      if (folder.description !== undefined && folder.description.trim() !== "") body.description = folder.description.trim().slice(0, 500);
      return one(folderSchema, obj(await send("POST", "/folders", body)).folder);
    },
    update: async (id: string, changes: { name?: string; description?: string | null; parent_id?: string | null }) => {
      const body: Record<string, unknown> = {};
      if (changes.name !== undefined) body.name = changes.name.trim();
      if (changes.description !== undefined) {
        const d = changes.description?.trim() ?? "";
        body.description = d === "" ? null : d.slice(0, 500);
      }
      if (changes.parent_id !== undefined) body.parent_id = changes.parent_id;
      return one(folderSchema, obj(await send("PATCH", `/folders/${enc(id)}`, body)).folder);
    },
    remove: (id: string) => send("DELETE", `/folders/${enc(id)}`).then(() => undefined),
  };

  const todos = {
    open: async (signal?: AbortSignal) => actionItemsAnswer.parse(await get("/action-items", signal)).action_items,
    setStatus: (id: string, status: "open" | "done" | "dismissed") =>
      send("PATCH", `/action-items/${enc(id)}`, { status }).then(() => undefined),
  };

  const recaps = {
    range: async (from: string, to: string, signal?: AbortSignal) =>
      readRecaps(await feature("recaps", get(`/recaps${query({ from, to })}`, signal))),
    today: async (timezone: string | undefined, signal?: AbortSignal) =>
      recapTodayAnswer.parse(await feature("recaps", get(`/recaps/today${query({ timezone: timezone || "UTC" })}`, signal))),
  };

  const chat = {
    sessions: async (scope: "meeting" | "global", meetingId?: string, signal?: AbortSignal) =>
      listOf(chatRecord).parse(
        findChatList(await get(`/chat/sessions${query({ scope, meetingId: scope === "meeting" ? meetingId : undefined })}`, signal)),
      ),
    messages: async (sessionId: string, signal?: AbortSignal) =>
      listOf(chatRecord).parse(
        findChatList(await get(`/chat/sessions/${enc(sessionId)}/messages${query({ ui_features: "artifacts" })}`, signal), "messages"),
      ),
    removeSession: (sessionId: string) => send("DELETE", `/chat/sessions/${enc(sessionId)}`).then(() => undefined),
    /** The decision on a proposal: the answer's `proposal` {status} and, for a confirmation, `action_result`. */
    confirmAction: async (id: string) => obj(await send("POST", `/chat/actions/${enc(id)}/confirm`)),
    rejectAction: async (id: string) => obj(await send("POST", `/chat/actions/${enc(id)}/reject`)),
  };

  const agentTasks = {
    list: async (signal?: AbortSignal) => listOf(agentTaskSchema).parse(obj(await get(`/agent/tasks${query({ limit: 50 })}`, signal)).tasks),
    detail: async (id: string, signal?: AbortSignal) => {
      const answer = obj(await get(`/agent/tasks/${enc(id)}`, signal));
      return { task: one(agentTaskSchema, answer.task), events: listOf(agentEventSchema).parse(answer.events) };
    },
    control: async (id: string, action: string) => one(agentTaskSchema, obj(await send("POST", `/agent/tasks/${enc(id)}/control`, { action })).task),
    answer: async (id: string, answer: string) => one(agentTaskSchema, obj(await send("POST", `/agent/tasks/${enc(id)}/answer`, { answer })).task),
  };

  /** A playbook answer; one whose kind of file the page does not know counts as not found. */
  const playbookFrom = (answer: unknown) => {
    const raw = obj(answer).playbook;
    const playbook = one(playbookSchema, raw);
    if (!isKnownSkill(playbook.skill)) {
      throw new ApiError("Playbook not found", 404, { error: { message: "Playbook not found", code: "playbook_not_found" } }, "playbook_not_found");
    }
    return playbook;
  };
  const playbooks = {
    list: async (params: PlaybookReadParams = {}, signal?: AbortSignal) =>
      playbooksAnswer
        .parse(await get(`/playbooks${query({ ...params, q: params.q?.trim() || undefined, features: "artifacts" })}`, signal))
        .playbooks.filter((p) => isKnownSkill(p.skill)),
    commands: async (signal?: AbortSignal) => playbookCommandsAnswer.parse(await get(`/playbooks/commands${query({ features: "artifacts" })}`, signal)),
    detail: async (id: string, signal?: AbortSignal) => playbookFrom(await get(`/playbooks/${enc(id)}${query({ features: "artifacts" })}`, signal)),
    create: async (fields: Record<string, unknown>) => {
      // Empty texts are left out; the look-back counts only for recent meetings.
      const body = Object.fromEntries(Object.entries(fields).filter(([, v]) => v !== undefined && v !== ""));
      if (body.contextMode !== "recent_meetings") delete body.lookbackDays;
      return playbookFrom(await send("POST", "/playbooks", body));
    },
    update: async (id: string, changes: Record<string, unknown>) => playbookFrom(await send("PUT", `/playbooks/${enc(id)}`, changes)),
    remove: (id: string) => send("DELETE", `/playbooks/${enc(id)}`).then(() => undefined),
    duplicate: async (id: string, name?: string) =>
      playbookFrom(await send("POST", `/playbooks/${enc(id)}/duplicate`, name === undefined ? undefined : { name })),
    setSaved: async (id: string, saved: boolean) => obj(await send(saved ? "PUT" : "DELETE", `/playbooks/${enc(id)}/save`)).saved === true,
    share: async (id: string) => {
      const share = obj(obj(await send("POST", `/playbooks/${enc(id)}/share`)).share);
      return { token: typeof share.token === "string" ? share.token : null, sharedAt: typeof share.sharedAt === "string" ? share.sharedAt : null };
    },
    unshare: (id: string) => send("DELETE", `/playbooks/${enc(id)}/share`).then(() => undefined),
    shared: async (token: string, signal?: AbortSignal) => {
      const answer = await get(`/playbooks/shared/${enc(token)}${query({ features: "artifacts" })}`, signal);
      return { playbook: playbookFrom(answer), isOwner: obj(answer).isOwner === true };
    },
    copyShared: async (token: string) => playbookFrom(await send("POST", `/playbooks/shared/${enc(token)}/copy`)),
  };

  // Any task call can be the one that finds the feature switched off (a missing run is not).
  const tasks = <T>(call: Promise<T>) => feature("scheduled-tasks", call, "scheduled_tasks_unavailable");
  const scheduledTasks = {
    list: async (status?: string, signal?: AbortSignal) =>
      listOf(scheduledTaskSchema).parse(obj(await tasks(get(`/scheduled-tasks${query({ status })}`, signal))).tasks),
    detail: async (id: string, signal?: AbortSignal) =>
      one(scheduledTaskSchema, obj(await tasks(get(`/scheduled-tasks/${enc(id)}`, signal))).task),
    create: async (task: {
      title?: string;
      instructions: string;
      schedule: Schedule;
      timezone: string;
      toolkits: string[];
      deliver_email: boolean;
      deliver_push: boolean;
    }) => {
      const { title, ...rest } = task;
      const body = title !== undefined && title.trim() !== "" ? { title, ...rest } : rest;
      return one(scheduledTaskSchema, obj(await tasks(send("POST", "/scheduled-tasks", body))).task);
    },
    update: async (id: string, changes: Record<string, unknown>) =>
      one(scheduledTaskSchema, obj(await tasks(send("PATCH", `/scheduled-tasks/${enc(id)}`, changes))).task),
    remove: (id: string) => tasks(send("DELETE", `/scheduled-tasks/${enc(id)}`)).then(() => undefined),
    pause: async (id: string) => one(scheduledTaskSchema, obj(await tasks(send("POST", `/scheduled-tasks/${enc(id)}/pause`))).task),
    resume: async (id: string) => one(scheduledTaskSchema, obj(await tasks(send("POST", `/scheduled-tasks/${enc(id)}/resume`))).task),
    run: async (id: string) => one(taskRunSchema, obj(await tasks(send("POST", `/scheduled-tasks/${enc(id)}/run`))).run),
    runs: async (id: string, params: { limit?: number; before?: string } = {}, signal?: AbortSignal) =>
      listOf(taskRunSchema).parse(obj(await tasks(get(`/scheduled-tasks/${enc(id)}/runs${query(params)}`, signal))).runs),
    runDetail: async (id: string, runId: string, signal?: AbortSignal) =>
      one(taskRunSchema, obj(await get(`/scheduled-tasks/${enc(id)}/runs/${enc(runId)}`, signal)).run),
    suggestions: async (signal?: AbortSignal) =>
      listOf(suggestionSchema).parse(obj(await tasks(get("/scheduled-tasks/suggestions", signal))).suggestions),
  };

  const artifacts = {
    catalog: async (signal?: AbortSignal) => artifactCatalogAnswer.parse(await feature("artifacts", get("/artifacts/catalog", signal))),
    detail: async (id: string, withOutline = false, signal?: AbortSignal) =>
      one(
        artifactSchema,
        recordIn(await feature("artifacts", get(`/artifacts/${enc(id)}${withOutline ? "?include=outline" : ""}`, signal)), "artifact"),
      ),
    download: async (id: string) => artifactDownloadAnswer.parse(await feature("artifacts", get(`/artifacts/${enc(id)}/download`))),
    retry: async (id: string) => one(artifactSchema, recordIn(await feature("artifacts", send("POST", `/artifacts/${enc(id)}/retry`)), "artifact")),
    remove: (id: string) => feature("artifacts", send("DELETE", `/artifacts/${enc(id)}`)).then(() => undefined),
  };

  const templates = {
    list: async (signal?: AbortSignal) =>
      listOf(summaryTemplateSchema).parse(listIn(await get("/summary-templates?type=all", signal), ["templates"])),
    detail: async (id: string, signal?: AbortSignal) => one(summaryTemplateSchema, await get(`/summary-templates/${enc(id)}`, signal)),
    create: async (body: Record<string, unknown>) => one(summaryTemplateSchema, await send("POST", "/summary-templates", body)),
    update: async (id: string, changes: Record<string, unknown>) =>
      one(summaryTemplateSchema, await send("PUT", `/summary-templates/${enc(id)}`, changes)),
    remove: (id: string) => send("DELETE", `/summary-templates/${enc(id)}`).then(() => undefined),
    duplicate: async (id: string, name?: string) =>
      one(summaryTemplateSchema, await send("POST", `/summary-templates/${enc(id)}/duplicate`, name === undefined ? undefined : { name })),
    defaultTemplate: async (signal?: AbortSignal) => defaultTemplateAnswer.parse(await get("/summary-templates/default", signal)),
    setDefault: async (templateId: string | null) => defaultTemplateAnswer.parse(await send("PUT", "/summary-templates/default", { templateId })),
  };

  const integrations = {
    list: async (signal?: AbortSignal) => listOf(integrationSchema).parse(obj(await get("/integrations", signal)).integrations),
    connect: async (toolkit: Toolkit, desktop: boolean) =>
      connectAnswer.parse(await send("POST", `/integrations/${enc(toolkit)}/connect`, { platform: desktop ? "desktop" : "web" })),
    verify: async (connectionId: string) =>
      verifyConnectionAnswer.parse(await send("POST", `/integrations/connections/${enc(connectionId)}/verify`)),
    disconnect: (toolkit: Toolkit) => send("DELETE", `/integrations/${enc(toolkit)}`).then(() => undefined),
    options: async (toolkit: Toolkit, kind: string, typed?: string, signal?: AbortSignal) =>
      integrationOptionsAnswer.parse(await get(`/integrations/${enc(toolkit)}/options${query({ kind, query: typed || undefined })}`, signal))
        .options,
    exportSummary: async (meetingId: string, target: unknown, options: unknown) =>
      summaryExportAnswer.parse(await send("POST", "/integrations/exports/meeting-summary", { meeting_id: meetingId, target, options })),
    exportActionItems: async (meetingId: string, target: unknown, options: unknown) =>
      actionItemsExportAnswer.parse(await send("POST", "/integrations/exports/action-items", { meeting_id: meetingId, target, options })),
  };

  const exportFrom = (answer: unknown) => one(dataExportSchema, recordIn(answer, "export"));
  const account = {
    updateName: async (firstName: string, lastName: string): Promise<Profile> =>
      currentProfile(await send("PUT", "/users/me", { first_name: firstName.trim().slice(0, 50), last_name: lastName.trim().slice(0, 50) })),
    chooseTimeZone: async (timezone: string): Promise<Profile> =>
      currentProfile(await send("PUT", "/users/me", { timezone, timezone_source: "manual" })),
    sendDeviceTimeZone: (timezone: string) =>
      send("PATCH", "/users/me", { timezone, timezone_source: "device" }).then(() => undefined),
    startPhoto: async (contentType: string, size: number) => one(photoUploadAnswer, await send("POST", "/users/me/photo", { contentType, size })),
    completePhoto: async (path: string) => {
      const url = obj(await send("POST", "/users/me/photo/complete", { path })).profile_image_url;
      return typeof url === "string" ? url : null;
    },
    removePhoto: () => send("DELETE", "/users/me/photo").then(() => undefined),
    deleteProfile: () => send("DELETE", "/users/delete-profile").then(() => undefined),
    settings: async (signal?: AbortSignal) => userSettingsSchema.parse(obj(await get("/users/me/settings", signal)).settings),
    updateSettings: async (changes: Partial<UserSettings>) =>
      userSettingsSchema.parse(obj(await send("PUT", "/users/me/settings", changes)).settings),
    transcriptionSettings: async (signal?: AbortSignal) =>
      transcriptionSettingsAnswer.parse(await get("/users/me/transcription-settings", signal)),
    updateTranscriptionSettings: async (settings: { default_language_code: string | null; custom_vocabulary: string[] }) =>
      transcriptionSettingsAnswer.parse(await send("PUT", "/users/me/transcription-settings", settings)),
    apiKeys: async (signal?: AbortSignal) =>
      listOf(apiKeySchema).parse(listIn(await feature("api-keys", get("/users/me/api-keys", signal)), ["api_keys"])),
    createApiKey: async (name: string, scopes?: string[]) => {
      const answer = obj(await feature("api-keys", send("POST", "/users/me/api-keys", scopes?.length ? { name: name.trim(), scopes } : { name: name.trim() })));
      return { key: typeof answer.key === "string" ? answer.key : null, apiKey: one(apiKeySchema, answer.api_key) };
    },
    removeApiKey: (id: string) => send("DELETE", `/users/me/api-keys/${enc(id)}`).then(() => undefined),
    /** The current data export, or null when there is none (404). */
    currentExport: async (signal?: AbortSignal) => {
      try {
        return exportFrom(await get("/users/me/export", signal));
      } catch (error) {
        if (error instanceof ApiError && error.status === 404) return null;
        if (isAbsentFeature(error)) absentFeatures.add("data-export");
        throw error;
      }
    },
    startExport: async () => exportFrom(await feature("data-export", send("POST", "/users/me/export"))),
    exportStatus: async (id: string, signal?: AbortSignal) => exportFrom(await get(`/users/me/export/${enc(id)}`, signal)),
  };

  return { meetings, folders, todos, recaps, chat, agentTasks, playbooks, scheduledTasks, artifacts, templates, integrations, account };
}

export type ServiceCalls = ReturnType<typeof serviceCalls>;

/** A shared meeting: a plain request without a token, never refreshed. */
export async function readSharedMeeting(token: string, signal?: AbortSignal) {
  const answer = await fetchWithin(apiUrl(`/shared/${enc(token)}`), { signal }, async (response) => {
    if (!response.ok) throw await readApiError(response);
    return (await response.json().catch(() => null)) as unknown;
  });
  return sharedMeetingAnswer.parse(answer).meeting;
}
