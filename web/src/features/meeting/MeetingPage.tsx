// The meeting page: where processing stands, the notes and the source, and what the person can do
// with the meeting (rename, share, download, map, delete).
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useBlocker, useNavigate, useRouter } from "@tanstack/react-router";
import { format } from "date-fns";
import { ArrowLeft, Download, FileText, Map as MapIcon, MoreHorizontal, Share2, Trash2 } from "lucide-react";
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { toast } from "sonner";
import { useNow } from "../../shell/hooks";
import { RightPanel, RightPanelToggle } from "../../shell/RightPanel";
import { useAuth } from "../../lib/auth/AuthProvider";
import { AskDockSlot } from "../ask/DockLauncher";
import { CreateMenu } from "./files/CreateMenu";
import { FilesSection } from "./files/FilesSection";
import { Button, Chip, Dialog, IconButton, Menu, MenuItem, MenuSeparator, Page, Skeleton, Tab, TabList, TabPanel, Tabs } from "../../components/ui";
import { ApiError, errorCode, errorField } from "../../lib/api/errors";
import { personId } from "../../lib/api/tokens";
import { absentFeatures, queryKeys } from "../../lib/query";
import { closeNoteTab, noteTabsStore } from "../../lib/storage";
import { readNotesDraft, type NotesDraft } from "../../lib/unsent";
import { useNoteTabActions } from "../../shell/noteTabs";
import { usePersonId } from "../../shell/person";
import { mindmapSource } from "./maps/source";
import { NotesView, REWRITE_FAILED, type RewriteState } from "./notes/NotesView";
import { keptNotes, useKeptNotes } from "./notes/keptNotes";
import type { NotesHandle } from "./notes/SummaryEditor";
import { shownVersion, type SavedVersion } from "./notes/versions";
import { discardReasonText, firstView, isWorking, pageState, runFailureText, statusLabel, type PageState } from "./pageState";
import { useProcessingEnd } from "./readyBadge";
import { MeetingTitle } from "./MeetingTitle";
import { titleOwner } from "./keptTitle";
import { ShareDialog } from "./ShareDialog";
import { FilingControl } from "../folders/FilingControl";
import { deleteFailureText, useDeleteMeeting, useDownloadMeeting, useRenameMeeting, useRestoreMeeting } from "./meetingActions";
import { NameSpeakersDialog } from "./transcript/NameSpeakersDialog";
import { SourceView, useNameSpeaker } from "./transcript/SourceView";
import { useTranscriptQueue } from "./transcript/useTranscriptQueue";
import { buildTranscript, speakerName, normalizeSpeakerMap } from "./transcript";
import { changeFor } from "./editQueue";
import {
  mergeSummaries,
  parseMeeting,
  useApi,
  useAutoSummarize,
  useMeetingDetail,
  useRefreshMeeting,
  useShare,
  useSpeakers,
  useSummaries,
  useVisuals,
} from "./useMeeting";

const MapsDialog = lazy(() => import("./maps/MapsView").then((m) => ({ default: m.MapsDialog })));
const MindMapPreview = lazy(() => import("./maps/MapsView").then((m) => ({ default: m.MindMapPreview })));

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const REWRITE_GIVE_UP_MS = 240_000;

type Rec = Record<string, unknown>;

function Failure({ error, onRetry }: { error: unknown; onRetry(): void }) {
  const navigate = useNavigate();
  const status = error instanceof ApiError ? error.status : 0;
  const back = (
    <Button variant="primary" onClick={() => void navigate({ to: "/" })}>
      Back to home
    </Button>
  );
  let title = "Couldn’t load this note";
  let text = "We couldn’t reach this note right now. Check your connection and try again.";
  let retry = true;
  if (status === 404 || status === 400 || error === "invalid") {
    title = "We couldn’t find this note";
    text = "It may have been deleted, or the link may be wrong. Head back to your meetings to find it.";
    retry = false;
  } else if (status === 403) {
    title = "This note isn’t available to you";
    text = "It belongs to another account. Ask the owner to share it with you.";
    retry = false;
  }
  return (
    <Page>
      <div role="alert" className="mx-auto flex max-w-sm flex-col items-center px-4 py-16 text-center">
        <h1 className="m-0 text-lg font-semibold">{title}</h1>
        <p className="mt-1 text-sm text-muted">{text}</p>
        <div className="mt-4 flex gap-2">
          {retry && <Button onClick={onRetry}>Try again</Button>}
          {back}
        </div>
      </div>
    </Page>
  );
}

function Loading() {
  return (
    <Page>
      <div role="status" aria-label="Loading the meeting" className="grid gap-4 pt-8">
        <Skeleton className="h-7 w-1/2" />
        <Skeleton className="h-4 w-1/4" />
        <Skeleton className="mt-6 h-4 w-full" />
        <Skeleton className="h-4 w-11/12" />
        <Skeleton className="h-4 w-4/5" />
      </div>
    </Page>
  );
}

function Badge({ state, stale, justReady, onRetry }: { state: PageState; stale: boolean; justReady: boolean; onRetry(): void }) {
  if (state.kind === "ready" && !stale && !justReady) return null;
  const label = statusLabel(state, stale);
  const tone = state.kind === "failed" ? "danger" : state.kind === "processing" && state.pace !== "normal" ? "warning" : state.kind === "ready" && !stale ? "success" : "neutral";
  const canRetry =
    ((state.kind === "failed" || state.kind === "stopped") && state.canRetrySummary) ||
    (state.kind === "processing" && state.pace === "stuck" && state.stage === "summarizing");
  return (
    <span className="inline-flex items-center gap-2">
      <Chip tone={tone}>{label}</Chip>
      {canRetry && (
        <Button size="sm" variant="ghost" onClick={onRetry}>
          Try again
        </Button>
      )}
      {stale && state.kind === "ready" && (
        <Button size="sm" variant="ghost" onClick={onRetry}>
          Regenerate
        </Button>
      )}
    </span>
  );
}

/** True once the element has scrolled up under the page's sticky bar (44 px high). */
function useScrolledPast(ref: React.RefObject<HTMLElement | null>, ready: boolean): boolean {
  const [past, setPast] = useState(false);
  useEffect(() => {
    const el = ref.current;
    if (!el || !ready) return;
    const root = document.getElementById("main-scroll");
    const observer = new IntersectionObserver(
      ([entry]) => setPast(!entry.isIntersecting && entry.boundingClientRect.top < (entry.rootBounds?.top ?? 44)),
      { root, rootMargin: "-44px 0px 0px 0px", threshold: 0 },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref, ready]);
  return past;
}

function formatWhen(value: string | null): string {
  if (!value) return "—";
  const t = Date.parse(value);
  if (!Number.isFinite(t)) return "—";
  const sameYear = new Date(t).getFullYear() === new Date().getFullYear();
  return format(t, sameYear ? "MMM d 'at' p" : "MMM d, yyyy 'at' p");
}

function formatDuration(seconds: number | null): string | null {
  if (seconds === null || !Number.isFinite(seconds) || seconds <= 0) return null;
  const m = Math.round(seconds / 60);
  return m < 60 ? `${Math.max(1, m)} min` : `${Math.floor(m / 60)} h ${m % 60} min`;
}

export function MeetingPage({ meetingId }: { meetingId: string }) {
  const valid = UUID.test(meetingId);
  const api = useApi();
  const qc = useQueryClient();
  const navigate = useNavigate();
  const router = useRouter();
  const { user, accessToken } = useAuth();
  const now = useNow(30_000);
  const autoSummarize = useAutoSummarize();
  const refresh = useRefreshMeeting(meetingId);
  const [rewrite, setRewrite] = useState<(RewriteState & { known: Set<string>; startedAt: number }) | null>(null);
  const summariesRead = useSummaries(meetingId, valid, rewrite !== null && !rewrite.late);
  const hasSummariesEarly = mergeSummaries(qc.getQueryData(queryKeys.meetings.detail(meetingId)), summariesRead.data).length > 0;
  const detail = useMeetingDetail(meetingId, valid, hasSummariesEarly, autoSummarize);
  const record = detail.data as Rec | undefined;
  const meeting = useMemo(() => (record ? parseMeeting(record) : null), [record]);
  const summaries = useMemo(() => mergeSummaries(record, summariesRead.data), [record, summariesRead.data]);
  const hasSummaries = summaries.length > 0;
  const state = meeting ? pageState({ meeting, now, hasSummaries, autoSummarize }) : null;
  const [shownId, setShownId] = useState<string | null>(null);
  const [saved, setSaved] = useState<SavedVersion | null>(null);
  // Notes kept on this computer that no editor holds: an earlier visit or a closed window could not
  // save them, or the editor went (a look at Source, a failed read) with them unsaved. The notes
  // show the version they were made on (or, when that version is gone, the first one), where the
  // next editor puts them back and saves them.
  const person = usePersonId();
  const readDraft = (): NotesDraft | null => (person && valid ? readNotesDraft(person, meetingId) : null);
  const [toRestore, setToRestore] = useState(readDraft);
  // The save an editor started as it went is settled before the notes are shown again: the
  // version it made is shown, or the notes it could not save are put back.
  const kept = useKeptNotes(meetingId);
  const [settled, setSettled] = useState(kept.last);
  if (kept.last !== settled) {
    setSettled(kept.last);
    const made = kept.last?.saved;
    // An answer that came after the notes were given back shows its version only while the notes
    // on screen are still on the version it was made from: once the person saved or picked another
    // one, it is one more version under Versions (read again with the meeting).
    const onScreen = shownVersion(summaries, toRestore?.base ?? shownId, saved)?.id ?? null;
    if (made && (!kept.last?.late || onScreen === made.base)) {
      const from = summaries.find((s) => s.id === made.base) ?? summaries[0];
      if (from) setSaved({ id: made.id, text: made.text, from });
      setShownId(made.id);
    }
    setToRestore(readDraft());
  }
  const shown = shownVersion(summaries, toRestore?.base ?? shownId, saved);
  const restoreReady =
    toRestore === null ||
    (shown !== null && (shown.id === toRestore.base || (!summariesRead.isPending && !summaries.some((s) => s.id === toRestore.base))));
  const [view, setView] = useState<"notes" | "source" | null>(null);
  const [dialog, setDialog] = useState<null | "share" | "delete" | "maps" | "speakers">(null);
  const [speakerFirst, setSpeakerFirst] = useState<string | undefined>(undefined);
  const [mapShown, setMapShown] = useState(true);
  const notes = useRef<NotesHandle | null>(null);
  const registerNotes = useCallback((handle: NotesHandle | null) => {
    notes.current = handle;
  }, []);
  // What waits for the person's answer when notes that could not be saved would leave the screen.
  const [unsaved, setUnsaved] = useState<{ then(): void } | null>(null);
  // A version the person chose while the notes were still being saved: it is shown once the save
  // is done, and the version that save makes does not take its place.
  const pickedVersion = useRef<{ id: string | null } | null>(null);
  const showVersion = useCallback(async (id: string | null) => {
    const pick = { id };
    pickedVersion.current = pick;
    const result = await notes.current?.flush();
    if (pickedVersion.current !== pick) return;
    pickedVersion.current = null;
    if (result === "failed") setUnsaved({ then: () => setShownId(id) });
    else setShownId(id);
  }, []);
  const titleRef = useRef<HTMLElement>(null);
  const titlePast = useScrolledPast(titleRef, detail.isSuccess);
  const queue = useTranscriptQueue(meetingId);
  const speakers = useSpeakers(meetingId, valid && !!meeting);
  // The share and the maps are read with the meeting, so their panels open on what is known.
  useShare(meetingId, valid && state?.kind === "ready");
  useVisuals(meetingId, valid && !!meeting);
  const nameSpeaker = useNameSpeaker(meeting ?? ({ id: meetingId } as never), hasSummaries);

  // A note that cannot be opened closes its tab.
  const failedStatus = detail.error instanceof ApiError ? detail.error.status : null;
  useEffect(() => {
    if (!user || !(failedStatus === 404 || failedStatus === 400 || failedStatus === 403 || !valid)) return;
    const person = personId(user, accessToken());
    if (!person) return;
    const { tabs } = closeNoteTab(noteTabsStore.get(person), meetingId, null);
    noteTabsStore.set(person, tabs);
  }, [failedStatus, valid, user, accessToken, meetingId]);

  // The person is on the meeting until the page goes: notes kept meanwhile come back here, and
  // only leaving is told where they are.
  const titleNow = useRef("");
  titleNow.current = meeting?.title ?? "";
  useEffect(() => keptNotes.visit(meetingId, person, () => titleNow.current), [meetingId, person]);

  // Opening the page makes or refreshes its tab; a title changed here renames it.
  const tabActions = useNoteTabActions();
  const loaded = !!meeting;
  const loadedTitle = meeting?.title ?? null;
  useEffect(() => {
    if (valid && loaded) tabActions.open(meetingId, loadedTitle);
  }, [valid, loaded, loadedTitle, meetingId, tabActions]);

  // A recording that matched one already kept opens that one.
  const duplicateOf = typeof record?.duplicate_of === "string" ? record.duplicate_of : null;
  useEffect(() => {
    if (!duplicateOf || !UUID.test(duplicateOf) || duplicateOf === meetingId) return;
    toast("This recording matched one you already have, so that one is open.");
    void navigate({ to: "/meetings/$meetingId", params: { meetingId: duplicateOf }, replace: true });
  }, [duplicateOf, meetingId, navigate]);

  // The first view follows the state until the person chooses.
  const chosenView = view ?? (state ? firstView(state, hasSummaries) : "notes");

  // When processing ends while the page is open, read everything again; a ready end shows "Ready" briefly.
  const processingEnded = useCallback(() => refresh("processing_finished"), [refresh]);
  const justReady = useProcessingEnd(state ? isWorking(state) : false, state?.kind, processingEnded);

  // A rewrite ends when a summary that was not there before appears.
  useEffect(() => {
    if (!rewrite) return;
    const fresh = summaries.find((s) => s.id !== null && !rewrite.known.has(s.id));
    if (fresh) {
      setShownId(fresh.id);
      setRewrite(null);
    }
  }, [summaries, rewrite]);
  useEffect(() => {
    if (!rewrite || rewrite.late) return;
    const t = setTimeout(() => {
      setRewrite(null);
      toast("Regeneration is taking longer than expected — the new version will appear once ready.");
    }, Math.max(0, REWRITE_GIVE_UP_MS - (Date.now() - rewrite.startedAt)));
    return () => clearTimeout(t);
  }, [rewrite]);

  const runRewrite = useCallback(
    async (template: { id: string; name: string } | null, caption: string) => {
      const known = new Set(summaries.map((s) => s.id).filter((id): id is string => id !== null));
      setRewrite({ caption, line: "The summary, insights, and action items are being rewritten. The current version stays under Versions.", late: false, known, startedAt: Date.now() });
      try {
        await api.meetings.summarize(meetingId, template ? { templateId: template.id } : {});
        void qc.invalidateQueries({ queryKey: queryKeys.meetings.summaries(meetingId) });
      } catch {
        setRewrite(null);
        toast.error(REWRITE_FAILED);
      }
    },
    [api, meetingId, qc, summaries],
  );
  // The shown notes go while the rewrite runs: they are saved first, or dropped only when the person says so.
  const startRewrite = useCallback(
    async (template: { id: string; name: string } | null, caption: string) => {
      const result = await notes.current?.flush();
      if (result === "failed") setUnsaved({ then: () => void runRewrite(template, caption) });
      else await runRewrite(template, caption);
    },
    [runRewrite],
  );

  const retrySummary = useMutation({
    mutationFn: () => api.meetings.retrySummary(meetingId),
    onError: (e) => {
      if (absentFeatures.has("retry")) return;
      const text = runFailureText(errorCode(e) ?? null, errorField(e, "retry_after"), "Could not write the notes. Please try again in a moment.");
      if (text) toast.error(text);
    },
    onSettled: () => refresh(),
  });

  // A refusal is said beside the title, which keeps what the person typed (or, once the person has
  // left, wherever they are).
  const rename = useRenameMeeting(meetingId, { toastOnError: false });

  const keep = useRestoreMeeting(meetingId);
  const restoreAbsent = useSyncExternalStore(absentFeatures.subscribe, () => absentFeatures.has("restore"));

  // The delete dialog can be left while the delete runs: its answer still ends the page, and
  // a refusal after it went is told as a notice.
  const onPage = useRef({ page: true, deleteDialog: false });
  onPage.current.deleteDialog = dialog === "delete";
  useEffect(() => {
    const now = onPage.current;
    now.page = true;
    return () => {
      now.page = false;
    };
  }, []);
  const remove = useDeleteMeeting(meetingId, meeting?.title ?? "", () => {
    setDialog((d) => (d === "delete" ? null : d));
    if (onPage.current.page) void navigate({ to: "/" });
  });
  const deleteMeeting = () =>
    remove.mutate(undefined, {
      onError: (e) => {
        if (!onPage.current.deleteDialog) toast.error(deleteFailureText(e));
      },
    });
  const { preparing: downloading, download } = useDownloadMeeting(meetingId, meeting?.title ?? "");

  const onName = (speakerId: string, name: string | null, regenerate = false) => nameSpeaker.mutate({ assignments: { [speakerId]: name }, regenerate });

  // Leaving while transcript edits are saving asks first.
  const blocker = useBlocker({ shouldBlockFn: () => queue.busy, withResolver: true, enableBeforeUnload: false });

  if (!valid) return <Failure error="invalid" onRetry={() => {}} />;
  if (detail.isPending) return <Loading />;
  if (detail.isError || !meeting || !state) return <Failure error={detail.error} onRetry={() => void detail.refetch()} />;

  const stale = hasSummaries && typeof meeting.summary_stale_at === "string" && meeting.summary_stale_at !== "";
  const transcript = buildTranscript(record as Rec);
  const speakerMap = normalizeSpeakerMap(((record?.transcription as Rec | undefined)?.speaker_map as Rec) ?? {});
  const speakerNames = (speakers.data?.speakers ?? []).map((s) => s.display_name ?? speakerName(s.speaker_id, speakerMap));
  const source = mindmapSource(shown as unknown as Rec);
  const retryCaption = "Trying the summary again…";

  const details = (
    <dl className="m-0 grid gap-3 text-[13px]">
      <div>
        <dt className="text-muted">Date:</dt>
        <dd className="m-0">{formatWhen(meeting.recorded_at ?? meeting.created_at)}</dd>
      </div>
      {formatDuration(meeting.meeting_length) && (
        <div>
          <dt className="text-muted">Duration</dt>
          <dd className="m-0">{formatDuration(meeting.meeting_length)}</dd>
        </div>
      )}
      <div>
        <dt className="text-muted">Status</dt>
        <dd className="m-0">{statusLabel(state, stale)}</dd>
      </div>
      <div>
        <dt className="text-muted">Folder</dt>
        <dd className="m-0 -mx-1.5 mt-0.5">
          <FilingControl meeting={meeting} />
        </dd>
      </div>
      <div>
        <dt className="text-muted">Speakers</dt>
        <dd className="m-0">
          {speakers.isError ? "Couldn’t load" : speakerNames.length > 4 ? `${speakerNames.slice(0, 4).join(", ")} +${speakerNames.length - 4} more` : speakerNames.join(", ") || "—"}
          <div>
            <Button
              size="sm"
              variant="link"
              onClick={() => {
                setSpeakerFirst(undefined);
                setDialog("speakers");
              }}
            >
              Name speakers
            </Button>
          </div>
        </dd>
      </div>
      <div>
        <dt className="flex items-center text-muted">
          <span className="flex-1">Mind map</span>
          <Button size="sm" variant="ghost" onClick={() => setMapShown(!mapShown)}>
            {mapShown ? "Hide the mind map" : "Show the mind map"}
          </Button>
        </dt>
        {mapShown && (
          <dd className="m-0 mt-1">
            {source === "" ? (
              <p className="m-0 text-muted">The mind map appears once the notes are written.</p>
            ) : (
              <Suspense fallback={<Skeleton className="h-44" />}>
                <MindMapPreview source={source} onExpand={() => setDialog("maps")} />
              </Suspense>
            )}
          </dd>
        )}
      </div>
    </dl>
  );

  return (
    <Page wide>
      <div className="sticky top-0 z-20 -mx-6 mb-2 flex h-11 items-center gap-1 bg-bg px-6">
        <IconButton label="Back" icon={<ArrowLeft />} onClick={() => (router.history.length > 1 ? router.history.back() : void navigate({ to: "/" }))} />
        {titlePast ? (
          <p data-testid="header-title" className="m-0 min-w-0 flex-1 truncate px-1 text-sm font-semibold animate-[tev-fade-in_150ms_ease-out]">
            {meeting.title.trim() || "Untitled meeting"}
          </p>
        ) : (
          <span className="flex-1" />
        )}
        <CreateMenu meetingId={meetingId} state={state} />
        {state.kind === "ready" && (
          <Button size="sm" onClick={() => setDialog("share")}>
            <Share2 />
            Share
          </Button>
        )}
        <Menu label="More actions" trigger={<IconButton label="More actions" icon={<MoreHorizontal />} />}>
          <MenuItem icon={<FileText />} onSelect={() => void download("md")} disabled={downloading !== null}>
            {downloading === "md" ? "Preparing…" : "Download Markdown (.md)"}
          </MenuItem>
          <MenuItem icon={<Download />} onSelect={() => void download("pdf")} disabled={downloading !== null}>
            {downloading === "pdf" ? "Preparing…" : "Download PDF (.pdf)"}
          </MenuItem>
          <MenuItem icon={<MapIcon />} onSelect={() => setDialog("maps")}>
            Open mind map
          </MenuItem>
          <MenuSeparator />
          <MenuItem icon={<Trash2 />} danger onSelect={() => setDialog("delete")}>
            Delete conversation
          </MenuItem>
        </Menu>
        <RightPanelToggle id="note" title="Details" />
      </div>
      <header ref={titleRef} className="mb-1 flex flex-wrap items-center gap-3">
        <MeetingTitle key={meetingId} meetingId={meetingId} person={titleOwner(person)} title={meeting.title} onRename={(t) => rename.mutateAsync(t)} />
        <Badge
          state={state}
          stale={stale}
          justReady={justReady}
          onRetry={() => void startRewrite(shown?.templateId ? { id: shown.templateId, name: shown.templateName ?? "" } : null, stale ? "Rewriting the notes with your edits…" : retryCaption)}
        />
      </header>
      <div className="-mx-1.5 mb-4 flex min-h-7 items-center">
        <FilingControl meeting={meeting} />
      </div>
      {state.kind === "discarded" && (
        <div role="status" className="mb-4 flex flex-wrap items-center gap-3 rounded-[12px] border border-line bg-sunken/60 px-4 py-3">
          <div className="flex-1 text-sm">
            <p className="m-0 font-medium">Tev discarded this recording.</p>
            <p className="m-0 text-muted">{discardReasonText(state.reason)}</p>
          </div>
          {!restoreAbsent && (
            <Button busy={keep.isPending} onClick={() => keep.mutate()}>
              {keep.isPending ? "Keeping…" : "Keep this note"}
            </Button>
          )}
        </div>
      )}
      <Tabs value={chosenView} onValueChange={(v) => setView(v as "notes" | "source")}>
        <TabList label="Views" className="mb-4">
          <Tab value="notes">Notes</Tab>
          <Tab value="source">Source</Tab>
        </TabList>
        <TabPanel value="notes">
          <NotesView
            meeting={meeting}
            state={state}
            summaries={summaries}
            summariesLoading={summariesRead.isPending}
            shown={shown}
            onShow={(id) => void showVersion(id)}
            onSaved={(id, text) => {
              if (shown) setSaved({ id, text, from: shown });
              setShownId(pickedVersion.current ? pickedVersion.current.id : id);
            }}
            rewrite={rewrite}
            onRewrite={(t, caption) => void startRewrite(t, caption ?? "Rewriting notes with Auto Detect…")}
            onGenerate={() => retrySummary.mutate()}
            generating={retrySummary.isPending}
            autoSummarizeOff={autoSummarize === false}
            registerNotes={registerNotes}
            restore={restoreReady ? toRestore : null}
            onRestored={(id) => {
              setToRestore(null);
              setShownId(id);
            }}
            settling={kept.saving || !restoreReady}
          />
        </TabPanel>
        <TabPanel value="source">
          <SourceView
            meeting={meeting}
            record={record as Rec}
            state={state}
            queue={queue.queue}
            onEdit={queue.submit}
            onRetryEdit={queue.retry}
            onDismissEdit={queue.dismiss}
            onNameSpeakers={(id) => {
              setSpeakerFirst(id);
              setDialog("speakers");
            }}
            onName={(id, name) => nameSpeaker.mutate({ assignments: { [id]: name }, regenerate: false, fromPopover: true })}
            staleNote={
              stale ? (
                <div className="mb-3 flex items-center gap-2 rounded-md border border-line px-3 py-2 text-[13px]">
                  <span className="flex-1">Your edits aren’t in the notes yet.</span>
                  <Button
                    size="sm"
                    onClick={() => {
                      qc.setQueryData<Rec>(queryKeys.meetings.detail(meetingId), (r) => (r ? { ...r, summary_stale_at: null } : r));
                      void startRewrite(null, "Rewriting the notes with your edits…");
                    }}
                  >
                    Rewrite notes
                  </Button>
                </div>
              ) : null
            }
          />
        </TabPanel>
      </Tabs>
      <div className="mt-8">
        <FilesSection meetingId={meetingId} />
      </div>
      <AskDockSlot scope="meeting" meetingId={meetingId} eager />
      <RightPanel id="note" title="Details">
        {details}
      </RightPanel>
      {dialog === "share" && <ShareDialog meetingId={meetingId} open onOpenChange={(o) => setDialog(o ? "share" : null)} />}
      <NameSpeakersDialog
        meetingId={meetingId}
        open={dialog === "speakers"}
        onOpenChange={(o) => setDialog(o ? "speakers" : null)}
        firstSpeakerId={speakerFirst}
        hasSummaries={hasSummaries}
        turns={transcript.turns}
        linesEditable={transcript.editable && !absentFeatures.has("transcript-edit")}
        onName={onName}
        onEditLines={(lines, name) => queue.submit(lines.map((l) => changeFor(record as Rec, l.ref!, { speaker: name })))}
      />
      {dialog === "maps" && (
        <Suspense fallback={null}>
          <MapsDialog open onOpenChange={(o) => setDialog(o ? "maps" : null)} meetingId={meetingId} title={meeting.title} source={source} />
        </Suspense>
      )}
      <Dialog
        open={dialog === "delete"}
        onOpenChange={(o) => setDialog(o ? "delete" : null)}
        title="Delete conversation"
        description="This will permanently remove this note, its transcript, summary and to-dos. This action cannot be undone."
        footer={
          <>
            <Button onClick={() => setDialog(null)}>Cancel</Button>
            <Button variant="danger" busy={remove.isPending} onClick={deleteMeeting}>
              {remove.isPending ? "Deleting…" : "Delete"}
            </Button>
          </>
        }
      >
        {remove.isError && (
          <p role="alert" className="m-0 text-[13px] text-danger">
            {deleteFailureText(remove.error)}
          </p>
        )}
      </Dialog>
      <Dialog
        open={unsaved !== null}
        onOpenChange={(o) => !o && setUnsaved(null)}
        title="Discard unsaved changes?"
        description="Your edits to these notes haven’t been saved."
        width="sm"
        footer={
          <>
            <Button onClick={() => setUnsaved(null)}>Keep editing</Button>
            <Button
              variant="danger"
              onClick={() => {
                notes.current?.discard();
                unsaved?.then();
                setUnsaved(null);
              }}
            >
              Discard changes
            </Button>
          </>
        }
      />
      <Dialog
        open={blocker.status === "blocked"}
        onOpenChange={(o) => !o && blocker.reset?.()}
        title="Leave before your edits are saved?"
        description="Your changes to the transcript are still being saved. Leaving now may lose the last of them."
        footer={
          <>
            <Button onClick={() => blocker.reset?.()}>Stay</Button>
            <Button variant="danger" onClick={() => blocker.proceed?.()}>
              Leave anyway
            </Button>
          </>
        }
      />
    </Page>
  );
}
