// The playbook editor: its fields and checks, saving what changed, and a test run.
import { useQueryClient } from "@tanstack/react-query";
import { Link, useBlocker, useNavigate } from "@tanstack/react-router";
import { ArrowLeft, FlaskConical, Play, Square, X } from "lucide-react";
import { useMemo, useRef, useState, type ReactNode } from "react";
import { useAuth } from "../../lib/auth/AuthProvider";
import { messageOr } from "../../lib/api/errors";
import { TOOLKIT_NAMES, type Playbook } from "../../lib/api/readers";
import { usePersonId } from "../../shell/person";
import { writeArtifactTheme } from "../../lib/storage";
import { KINDS, THEMES } from "../meeting/files/artifacts";
import { useCatalog } from "../meeting/files/useFiles";
import { Button, Card, Dialog, ErrorState, Field, Input, Page, PageHeader, SegmentedControl, Switch, Textarea } from "../../components/ui";
import { applyMessage, emptyAnswer, StreamError } from "../ask/chat";
import { displayToolkit } from "../ask/commands";
import { Answer } from "../ask/Conversation";
import { useIntegrations } from "../tasks/queries";
import { MeetingPicker, type PickedMeeting } from "../ask/MeetingPicker";
import { readAnswerStream } from "../ask/stream";
import { deviceTimeZone } from "../ask/time";
import { useApi } from "../../lib/api/useApi";
import { AnswerStore, useAnswer } from "../ask/useChat";
import { LoadedPlaybook } from "./PlaybookPage";
import { playbookKeys } from "./queries";
import {
  CATEGORY_LABELS,
  categoryAllows,
  categoryForScope,
  changedFields,
  checkForm,
  commandFromName,
  createBody,
  emptyForm,
  formChanged,
  formFrom,
  type Category,
  type FieldErrors,
  type PlaybookForm,
  type ThemeId,
} from "./rules";
import { testBody, testFailure, type TestFix } from "./testRun";

export function PlaybookNewScreen() {
  return <Editor stored={null} />;
}

export function PlaybookEditScreen({ playbookId }: { playbookId: string }) {
  return (
    <LoadedPlaybook playbookId={playbookId} rows={8}>
      {(p) =>
        p.source !== "own" ? (
          <Page>
            <ErrorState
              title="Tev’s playbooks can’t be edited. Duplicate one to make it your own."
              onRetry={() => history.back()}
              retryLabel="Go back"
            />
          </Page>
        ) : (
          <Editor stored={p} />
        )
      }
    </LoadedPlaybook>
  );
}

const GUIDE = [
  "Say what you want back",
  "Describe the format",
  "Say what to focus on, and what to skip",
  "Say what to do when something is missing",
  "Pick the right meetings",
  "Test it before you save",
];

function Editor({ stored }: { stored: Playbook | null }) {
  const service = useApi();
  const person = usePersonId();
  const queryClient = useQueryClient();
  const navigate = useNavigate();
  const initial = useMemo(() => (stored ? formFrom(stored) : emptyForm()), [stored]);
  const [form, setForm] = useState<PlaybookForm>(initial);
  const [errors, setErrors] = useState<FieldErrors>({});
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [guide, setGuide] = useState(false);
  const [testing, setTesting] = useState(false);
  const dirty = formChanged(initial, form) && !saved;

  const dirtyRef = useRef(dirty);
  dirtyRef.current = dirty;
  // Closing or reloading the window asks only while there is something to lose.
  const blocker = useBlocker({ shouldBlockFn: () => dirtyRef.current, enableBeforeUnload: () => dirtyRef.current, withResolver: true });
  const pickedTheme = useRef<ThemeId | null>(null);

  const set = <K extends keyof PlaybookForm>(key: K, value: PlaybookForm[K]) => {
    setForm((f) => {
      const next = { ...f, [key]: value };
      if (key === "scope") next.category = categoryForScope(f.category, value as PlaybookForm["scope"]);
      if (key === "skill" && value) {
        next.scope = "meeting";
        next.category = "create";
      }
      if (key === "skill" && !value && f.category === "create") next.category = categoryForScope("after_meeting", next.scope);
      return next;
    });
    if (Object.keys(errors).length) setErrors(checkForm({ ...form, [key]: value }));
  };

  const save = async () => {
    const found = checkForm(form);
    setErrors(found);
    if (Object.keys(found).length) return;
    setSaving(true);
    setSaveError(null);
    try {
      let result: Playbook;
      if (stored) {
        const changes = changedFields(stored, form);
        result = Object.keys(changes).length ? await service.playbooks.update(stored.id, changes) : stored;
      } else result = await service.playbooks.create(createBody(form));
      queryClient.setQueryData(playbookKeys.detail(result.id), result);
      void queryClient.invalidateQueries({ queryKey: playbookKeys.lists() });
      void queryClient.invalidateQueries({ queryKey: playbookKeys.commands() });
      if (person && pickedTheme.current && form.skill !== null && form.theme === pickedTheme.current) writeArtifactTheme(person, pickedTheme.current);
      setSaved(true);
      dirtyRef.current = false;
      void navigate({ to: "/playbooks/$playbookId", params: { playbookId: result.id } });
    } catch (e) {
      setSaveError(messageOr(e, "Could not save the playbook."));
    } finally {
      setSaving(false);
    }
  };

  const file = form.skill !== null;
  // The file kinds and themes offered are the catalog's (with its names), the built-in ones
  // without it; a stored playbook's kind or theme stays offered when the catalog left it out.
  const catalog = useCatalog().data;
  const kindSegments = (catalog?.skills ?? []).map((k) => ({ value: k.id as string, label: k.name }));
  if (form.skill && !kindSegments.some((k) => k.value === form.skill)) kindSegments.push({ value: form.skill, label: KINDS[form.skill].label });
  const themeSegments = (catalog?.themes ?? THEMES).map((t) => ({ value: t.id as string, label: t.name }));
  if (form.theme && !themeSegments.some((t) => t.value === form.theme)) themeSegments.push({ value: form.theme, label: THEMES.find((t) => t.id === form.theme)?.name ?? form.theme });
  // A theme the person picks becomes their choice for new files once the playbook is saved;
  // discarded edits leave the earlier choice alone.
  const pickTheme = (theme: ThemeId | null) => {
    set("theme", theme);
    if (theme) pickedTheme.current = theme;
  };
  const categories = (Object.keys(CATEGORY_LABELS) as Category[]).filter((c) => (file ? c === "create" : c !== "create" && categoryAllows(c, form.scope)));

  return (
    <Page wide>
      <PageHeader
        before={
          <Link to={stored ? "/playbooks/$playbookId" : "/playbooks"} params={stored ? { playbookId: stored.id } : undefined} className="mb-2 inline-flex items-center gap-1 text-[13px] text-muted no-underline hover:text-fg">
            <ArrowLeft className="size-3.5" aria-hidden="true" /> {stored ? stored.name : "Playbooks"}
          </Link>
        }
        title={stored ? "Edit playbook" : "New playbook"}
        actions={
          <>
            <Button variant="ghost" onClick={() => setGuide(true)}>
              Writing great playbooks
            </Button>
            <Button onClick={() => setTesting(true)}>
              <FlaskConical aria-hidden="true" /> Test run
            </Button>
            <Button variant="primary" busy={saving} onClick={() => void save()}>
              Save
            </Button>
          </>
        }
      />
      {saveError && (
        <p role="alert" className="m-0 mb-3 text-sm text-danger">
          {saveError}
        </p>
      )}
      <div className={testing ? "grid items-start gap-6 lg:grid-cols-[minmax(0,1fr)_minmax(0,420px)]" : ""}>
        <div className="grid max-w-[720px] gap-4">
          <Field label="Name" error={errors.name}>
            {({ id, describedBy }) => <Input id={id} aria-describedby={describedBy} aria-invalid={!!errors.name} value={form.name} onChange={(e) => set("name", e.target.value)} />}
          </Field>
          <Field label="Command" note="(optional)" error={errors.slug} help="Type / and this word in Ask Tev to run it.">
            {({ id, describedBy }) => (
              <Input id={id} aria-describedby={describedBy} aria-invalid={!!errors.slug} value={form.slug} placeholder={commandFromName(form.name)} leading={<span className="font-mono text-sm">/</span>} onChange={(e) => set("slug", e.target.value)} />
            )}
          </Field>
          <Field label="Description" note="(optional)" error={errors.description}>
            {({ id, describedBy }) => <Input id={id} aria-describedby={describedBy} aria-invalid={!!errors.description} value={form.description} onChange={(e) => set("description", e.target.value)} />}
          </Field>
          <Field label="Prompt" error={errors.prompt}>
            {({ id, describedBy }) => <Textarea id={id} aria-describedby={describedBy} aria-invalid={!!errors.prompt} className="min-h-40" value={form.prompt} onChange={(e) => set("prompt", e.target.value)} />}
          </Field>
          <Row label="Makes a file">
            <SegmentedControl
              label="Makes a file"
              value={form.skill ?? "none"}
              onChange={(v) => set("skill", v === "none" ? null : (v as PlaybookForm["skill"]))}
              segments={[{ value: "none", label: "No file" }, ...kindSegments]}
            />
          </Row>
          {file && (
            <Row label="Theme">
              <SegmentedControl
                label="Theme"
                value={form.theme ?? "default"}
                onChange={(v) => pickTheme(v === "default" ? null : (v as ThemeId))}
                segments={[{ value: "default", label: "Default" }, ...themeSegments]}
              />
            </Row>
          )}
          {!file && (
            <Row label="Runs on">
              <SegmentedControl
                label="Runs on"
                value={form.scope}
                onChange={(v) => set("scope", v)}
                segments={[
                  { value: "meeting", label: "One meeting" },
                  { value: "global", label: "Across meetings" },
                ]}
              />
            </Row>
          )}
          <Row label="Category">
            <SegmentedControl label="Category" value={form.category} onChange={(v) => set("category", v)} segments={categories.map((c) => ({ value: c, label: CATEGORY_LABELS[c] }))} />
          </Row>
          {!file && form.scope === "global" && (
            <Row label="Meetings">
              <div className="grid gap-2">
                <SegmentedControl
                  label="Meetings"
                  value={form.contextMode}
                  onChange={(v) => set("contextMode", v)}
                  segments={[
                    { value: "auto", label: "Auto" },
                    { value: "recent_meetings", label: "Last few days" },
                  ]}
                />
                <p className="m-0 text-xs text-muted">{form.contextMode === "auto" ? "Tev finds the meetings that fit the request" : "Reads your meetings from the last days you choose"}</p>
                {form.contextMode === "recent_meetings" && (
                  <Field label="Days to look back" error={errors.lookbackDays}>
                    {({ id, describedBy }) => (
                      <Input id={id} aria-describedby={describedBy} aria-invalid={!!errors.lookbackDays} inputMode="numeric" className="w-24" value={form.lookbackDays} onChange={(e) => set("lookbackDays", e.target.value)} />
                    )}
                  </Field>
                )}
              </div>
            </Row>
          )}
          {!file && (
            <Row label="Answer as">
              <div className="grid gap-2">
                <SegmentedControl
                  label="Answer as"
                  value={form.outputFormat}
                  onChange={(v) => set("outputFormat", v)}
                  segments={[
                    { value: "document", label: "Document" },
                    { value: "cards", label: "Cards" },
                  ]}
                />
                <p className="m-0 text-xs text-muted">{form.outputFormat === "cards" ? "A list of items shown as cards, like to-dos" : "A written answer with headings and lists"}</p>
              </div>
            </Row>
          )}
          {!file && <AppsPicker toolkits={form.toolkits} required={form.requiresToolkits} onToolkits={(t) => set("toolkits", t)} onRequired={(v) => set("requiresToolkits", v)} />}
          <Row label="Include tracked to-dos">
            <Switch checked={form.includeActionItems} onCheckedChange={(v: boolean) => set("includeActionItems", v)} aria-label="Include tracked to-dos" />
          </Row>
          <Field label="Input hint" note="(optional)" error={errors.inputHint}>
            {({ id, describedBy }) => <Input id={id} aria-describedby={describedBy} aria-invalid={!!errors.inputHint} value={form.inputHint} onChange={(e) => set("inputHint", e.target.value)} />}
          </Field>
          <Row label="Needs input to run">
            <Switch checked={form.inputRequired} onCheckedChange={(v: boolean) => set("inputRequired", v)} aria-label="Needs input to run" />
          </Row>
        </div>
        {testing && <TestRunPanel form={form} playbookId={stored?.id} onClose={() => setTesting(false)} />}
      </div>
      <Dialog open={guide} onOpenChange={setGuide} title="Writing great playbooks" width="md">
        <ol className="m-0 grid gap-1.5 pl-5 text-sm">
          {GUIDE.map((t) => (
            <li key={t}>{t}</li>
          ))}
        </ol>
        <p className="m-0 mb-1 mt-4 text-[13px] font-semibold">Example prompts</p>
        <Card className="mb-2 p-3 text-[13px]">Write a short follow-up email to the people in this meeting: thank them, list the decisions, and end with who does what by when.</Card>
        <Card className="p-3 text-[13px]">From my meetings of the last week, list the open questions nobody answered yet, grouped by project. Skip small talk.</Card>
      </Dialog>
      <Dialog
        open={blocker.status === "blocked"}
        onOpenChange={(open) => !open && blocker.reset?.()}
        title="Discard unsaved changes?"
        description={stored ? "Your edits to this playbook haven’t been saved." : "This playbook hasn’t been saved yet."}
        width="sm"
        footer={
          <>
            <Button variant="ghost" onClick={() => blocker.reset?.()}>
              Keep editing
            </Button>
            <Button variant="danger" onClick={() => blocker.proceed?.()}>
              Discard changes
            </Button>
          </>
        }
      />
    </Page>
  );
}

/** The apps a playbook may use; every known app is offered, connected or not, since a playbook
 * can be written before its apps are connected (running it then asks to connect them). */
function AppsPicker({ toolkits, required, onToolkits, onRequired }: { toolkits: string[]; required: boolean; onToolkits: (t: string[]) => void; onRequired: (v: boolean) => void }) {
  const integrations = useIntegrations();
  const connected = new Set((integrations.data ?? []).filter((i) => i.status === "connected").map((i) => i.toolkit as string));
  const known = Object.keys(TOOLKIT_NAMES);
  const offered = [...known, ...toolkits.filter((t) => !known.includes(t))];
  return (
    <fieldset className="m-0 grid gap-2 border-0 p-0">
      <legend className="mb-1.5 p-0 text-[13px] font-medium">Apps</legend>
      <div className="flex flex-wrap gap-x-4 gap-y-2">
        {offered.map((t) => {
          const on = toolkits.includes(t);
          return (
            <label key={t} className="flex items-center gap-2 text-sm">
              <input type="checkbox" className="size-4 accent-[var(--accent)]" checked={on} onChange={() => onToolkits(on ? toolkits.filter((x) => x !== t) : [...toolkits, t])} />
              {displayToolkit(t)}
              {integrations.data && !connected.has(t) && <span className="text-xs text-muted">(not connected)</span>}
            </label>
          );
        })}
      </div>
      {toolkits.length > 0 && (
        <label className="flex items-center gap-2 text-[13px]">
          <Switch checked={required} onCheckedChange={(v: boolean) => onRequired(v)} aria-label="Needs one of these apps to run" />
          Needs one of these apps to run
        </label>
      )}
    </fieldset>
  );
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="grid gap-1.5">
      <span className="text-[13px] font-medium">{label}</span>
      <div>{children}</div>
    </div>
  );
}

type RunState = { kind: "idle" } | { kind: "running" } | { kind: "done" } | { kind: "stopped"; wrote: boolean } | { kind: "failed"; text: string; fix: TestFix };

export function TestRunPanel({ form, playbookId, shareToken, onClose }: { form: PlaybookForm; playbookId?: string; shareToken?: string; onClose: () => void }) {
  const { apiClient } = useAuth();
  const [store] = useState(() => new AnswerStore());
  const answer = useAnswer(store);
  const [input, setInput] = useState("");
  const [meeting, setMeeting] = useState<PickedMeeting | null>(null);
  const [picking, setPicking] = useState(false);
  const [state, setState] = useState<RunState>({ kind: "idle" });
  const [ranWith, setRanWith] = useState<string | null>(null);
  const abort = useRef<AbortController | null>(null);
  const inputRef = useRef<HTMLInputElement | null>(null);
  const meetingScope = form.scope === "meeting" || form.skill !== null;
  const formKey = JSON.stringify(form);

  const runTest = async () => {
    if (form.inputRequired && input.trim() === "") {
      setState({ kind: "failed", text: "This playbook needs your input to run. Add it, then run the test.", fix: "input" });
      return;
    }
    if (meetingScope && !meeting) {
      setPicking(true);
      return;
    }
    abort.current?.abort();
    const controller = new AbortController();
    abort.current = controller;
    store.set(emptyAnswer(`test-${Date.now()}`));
    setState({ kind: "running" });
    setRanWith(formKey);
    try {
      const body = testBody(form, { playbookId, shareToken, meetingId: meeting?.id ?? null, input, timezone: deviceTimeZone() });
      const response = await apiClient.stream("/playbooks/test", { method: "POST", body: JSON.stringify(body), signal: controller.signal });
      await readAnswerStream(response, (m) => {
        if (abort.current !== controller) return;
        if (m.type === "error") throw new StreamError(m.message?.trim() || "Could not run the test. Check your connection and try again.", m.code ?? undefined);
        const current = store.get();
        if (current) store.set(applyMessage(current, m));
      });
      if (abort.current !== controller) return;
      const current = store.get();
      if (current) store.set({ ...current, pending: false });
      setState({ kind: "done" });
    } catch (e) {
      if (abort.current !== controller) return;
      if (controller.signal.aborted) {
        const current = store.get();
        if (current) store.set({ ...current, pending: false });
        setState({ kind: "stopped", wrote: (current?.content ?? "") !== "" });
      } else {
        const current = store.get();
        if (current) store.set({ ...current, pending: false });
        setState({ kind: "failed", ...testFailure(e) });
      }
    }
  };

  const stop = () => abort.current?.abort();
  const running = state.kind === "running";

  return (
    <Card role="region" className="grid gap-3 p-4" aria-label="Test run">
      <div className="flex items-center gap-2">
        <h2 className="m-0 flex-1 text-sm font-semibold">Test run</h2>
        <Button size="sm" variant="ghost" aria-label="Close the test run" onClick={() => { stop(); onClose(); }}>
          <X aria-hidden="true" />
        </Button>
      </div>
      <p className="m-0 text-xs text-muted">Test runs don’t save anything, and Tev won’t change anything in your apps.</p>
      {meetingScope && (
        <div className="flex items-center gap-2 text-[13px]">
          <span className="min-w-0 flex-1 truncate">{meeting ? `On ${meeting.title}` : "Pick a meeting to test on."}</span>
          <Button size="sm" onClick={() => setPicking(true)}>
            {meeting ? "Change" : "Pick a meeting"}
          </Button>
        </div>
      )}
      <Field label={form.inputRequired ? "Input for this run" : "Input for this run (optional)"}>
        {({ id }) => (
          <Input
            id={id}
            ref={inputRef}
            value={input}
            placeholder={form.inputHint.trim() || (form.inputRequired ? "What should this playbook work with?" : "Add a note for this run (optional)")}
            onChange={(e) => setInput(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.nativeEvent.isComposing) {
                e.preventDefault();
                if (!running) void runTest();
              }
            }}
          />
        )}
      </Field>
      <div className="flex gap-2">
        {running ? (
          <Button onClick={stop}>
            <Square aria-hidden="true" /> Stop
          </Button>
        ) : (
          <Button variant="primary" onClick={() => void runTest()}>
            <Play aria-hidden="true" /> {state.kind === "idle" ? "Run test" : "Run again"}
          </Button>
        )}
      </div>
      <div className="min-h-24 rounded-lg border border-line bg-bg p-3" aria-live="polite">
        {state.kind === "idle" && <p className="m-0 text-[13px] text-muted">Run the test to see what Tev writes.</p>}
        {answer && state.kind !== "idle" && <Answer message={answer} onSuggestion={setInput} refreshChat={() => {}} />}
        {state.kind === "stopped" && (
          <p className="m-0 mt-2 text-[13px] text-muted">{state.wrote ? "Stopped. What Tev wrote before you stopped it is above." : "Stopped before Tev wrote anything."}</p>
        )}
        {state.kind === "failed" && (
          <div role="alert" className="mt-2 grid justify-items-start gap-2 text-[13px]">
            <p className="m-0 text-danger">{state.text}</p>
            {state.fix === "apps" && (
              <Button size="sm" asChild>
                <Link to="/settings/connections">Connect apps</Link>
              </Button>
            )}
            {state.fix === "meeting" && (
              <Button size="sm" onClick={() => setPicking(true)}>
                Pick another meeting
              </Button>
            )}
            {state.fix === "input" && (
              <Button size="sm" onClick={() => inputRef.current?.focus()}>
                Add input
              </Button>
            )}
          </div>
        )}
        {state.kind === "done" && ranWith !== formKey && (
          <p className="m-0 mt-2 text-[13px] text-muted">Your playbook changed since this run. Run it again to see the difference.</p>
        )}
      </div>
      <MeetingPicker
        open={picking}
        onOpenChange={setPicking}
        title="Test on which meeting?"
        description={form.name.trim() ? `${form.name.trim()} runs on one meeting. Pick one to test it on.` : "This playbook runs on one meeting. Pick one to test it on."}
        onPick={setMeeting}
      />
    </Card>
  );
}
