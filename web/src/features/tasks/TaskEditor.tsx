// The task editor: a new task (also from an idea) or a stored one.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { Link, useNavigate } from "@tanstack/react-router";
import { ChevronDown, ChevronLeft, Minus, Plus } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Button, Card, EmptyState, ErrorState, Field, IconButton, Input, Page, PageHeader, Skeleton, Switch, Textarea, cn } from "../../components/ui";
import { ApiError } from "../../lib/api/errors";
import type { ScheduledTask, Toolkit } from "../../lib/api/readers";
import { queryKeys } from "../../lib/query";
import { Select, useApi, useSaveShortcut, useUnsavedGuard } from "../settings/controls";
import { clockTime, errorFieldOf, formatWhen, missingToolkits, taskErrorText, WEEKDAYS } from "./present";
import { appName, useIntegrations, useSuggestions, useTask } from "./queries";
import {
  FIELD_ORDER,
  INSTRUCTIONS_MAX,
  PRESETS,
  buildSchedule,
  createBody,
  defaultForm,
  firstErrorField,
  firstPlaceholderRange,
  formFromTask,
  minuteChoices,
  monthlyNote,
  nextOccurrence,
  placeholderPrompt,
  proposedOnceDate,
  updateBody,
  validateTaskForm,
  wholeNumber,
  withSchedule,
  type TaskErrors,
  type TaskField,
  type TaskForm,
} from "./schedule";
import type { TasksSearch } from "./search";
import { deviceTimeZone, isValidTimeZone, parseCivilDate } from "../../lib/zoned";

const ZONES: string[] = (() => {
  try {
    return (Intl as unknown as { supportedValuesOf(k: string): string[] }).supportedValuesOf("timeZone");
  } catch {
    return ["UTC"];
  }
})();

/** The schedule under the fields, in words. */
function preview(form: TaskForm, now: number): string {
  if (form.preset === "once" && parseCivilDate(form.date) === null) return "Pick a day above";
  if (form.preset === "every_n_hours" && wholeNumber(form.intervalHours) === null) return "Choose how many hours above";
  if (!isValidTimeZone(form.timezone)) return "Choose a valid timezone.";
  const next = nextOccurrence(buildSchedule(form), form.timezone, now);
  if (next === null) return "This time has already passed.";
  return `Next run ${formatWhen(next, now, form.timezone)}`;
}

interface ServerError {
  field: TaskField | null;
  text: string;
  /** The apps a "not connected" refusal named; the error stays until they are connected. */
  apps: string[];
}

function TaskForm({ stored, initial, onSaved }: { stored: ScheduledTask | null; initial: TaskForm; onSaved: (task: ScheduledTask) => void }) {
  const api = useApi();
  const qc = useQueryClient();
  const integrations = useIntegrations();
  const [form, setForm] = useState(initial);
  const [start] = useState(initial);
  const [tried, setTried] = useState(false);
  const [advanced, setAdvanced] = useState(() => initial.title !== "" || initial.toolkits.length > 0 || initial.deliverEmail || initial.deliverPush);
  const [server, setServer] = useState<ServerError | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const focusedOnce = useRef(false);
  const fieldRefs = useRef<Partial<Record<TaskField, HTMLElement | null>>>({});

  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, []);

  const dirty = JSON.stringify(form) !== JSON.stringify(start);
  const guard = useUnsavedGuard(dirty, stored ? "Your edits to this task haven’t been saved." : "This task hasn’t been scheduled yet.");

  const checks = validateTaskForm(form, { stored, now });
  const connected = new Set((integrations.data ?? []).filter((i) => i.status === "connected").map((i) => i.toolkit as string));
  const serverStill =
    server && (server.field !== "toolkits" || server.apps.some((a) => !connected.has(a))) ? server : null;
  const errors: TaskErrors = tried ? { ...checks } : {};
  // Placeholders are pointed out while they are there, before any attempt to save: an idea's
  // instructions come with them, and they are the first thing to fill in.
  const unfilled = placeholderPrompt(form.instructions.trim());
  if (unfilled && !errors.instructions) errors.instructions = unfilled;
  if (serverStill?.field && !errors[serverStill.field]) errors[serverStill.field] = serverStill.text;
  const issueCount = FIELD_ORDER.filter((f) => errors[f]).length;

  const change = (patch: Partial<TaskForm>, fields: TaskField[] = []) => {
    setForm((f) => ({ ...f, ...patch }));
    // A server refusal stays on its field until that field changes.
    if (server && server.field !== null && fields.includes(server.field)) setServer(null);
    if (server && server.field === null) setServer(null);
  };

  const save = useMutation({
    mutationFn: async () => {
      if (stored) return api.scheduledTasks.update(stored.id, updateBody(form, stored));
      return api.scheduledTasks.create(createBody(form) as Parameters<typeof api.scheduledTasks.create>[0]);
    },
    onSuccess: (task) => {
      qc.setQueryData(queryKeys.scheduledTasks.detail(task.id), task);
      void qc.invalidateQueries({ queryKey: queryKeys.scheduledTasks.lists() });
      guard.allowNext();
      onSaved(task);
    },
    onError: (error) => {
      const field = errorFieldOf(error);
      const text = taskErrorText(error, stored ? "Could not save the task." : "Could not schedule the task.", appName) ?? "";
      setServer({ field, text, apps: missingToolkits(error) });
      if (field === "toolkits" || field === "title") setAdvanced(true);
      if (field) requestAnimationFrame(() => fieldRefs.current[field]?.focus());
    },
  });

  const submit = () => {
    if (save.isPending) return;
    setTried(true);
    const first = firstErrorField(checks);
    if (first) {
      if (first === "toolkits" || first === "title") setAdvanced(true);
      requestAnimationFrame(() => fieldRefs.current[first]?.focus());
      return;
    }
    if (stored && Object.keys(updateBody(form, stored)).length === 0) {
      guard.allowNext();
      onSaved(stored);
      return;
    }
    save.mutate();
  };
  useSaveShortcut(submit);

  const focusFirstIssue = () => {
    const first = FIELD_ORDER.find((f) => errors[f]);
    if (!first) return;
    if (first === "toolkits" || first === "title") setAdvanced(true);
    requestAnimationFrame(() => fieldRefs.current[first]?.focus());
  };

  const ref = (f: TaskField) => (el: HTMLElement | null) => {
    fieldRefs.current[f] = el;
  };
  const setPreset = (preset: TaskForm["preset"]) => {
    const patch: Partial<TaskForm> = { preset };
    if (preset === "once" && parseCivilDate(form.date) === null) {
      patch.date = proposedOnceDate(form.hour, form.minute, form.timezone, Date.now());
    }
    change(patch, ["date", "interval", "dayOfMonth"]);
  };
  const interval = wholeNumber(form.intervalHours);
  const apps = integrations.data ?? [];
  const selectedNotListed = form.toolkits.filter((t) => !apps.some((a) => a.toolkit === t));
  const footerText = save.isPending ? "Saving…" : issueCount > 0 ? null : dirty ? "Unsaved changes" : "";

  return (
    <form
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
      className="grid gap-5"
    >
      <Field
        label="Instructions"
        error={errors.instructions}
        help={form.instructions.length >= INSTRUCTIONS_MAX * 0.9 ? `${form.instructions.length.toLocaleString()} / ${INSTRUCTIONS_MAX.toLocaleString()}` : undefined}
      >
        {({ id, describedBy }) => (
          <Textarea
            id={id}
            ref={ref("instructions") as never}
            aria-describedby={describedBy}
            aria-invalid={errors.instructions ? true : undefined}
            className="min-h-32"
            placeholder="e.g. Every weekday morning, brief me on the meetings I have today and what we last discussed with each person."
            value={form.instructions}
            onChange={(e) => change({ instructions: e.target.value }, ["instructions"])}
            onFocus={(e) => {
              if (focusedOnce.current) return;
              focusedOnce.current = true;
              const range = firstPlaceholderRange(e.target.value);
              const target = e.target;
              if (range) requestAnimationFrame(() => target.setSelectionRange(range[0], range[1]));
            }}
          />
        )}
      </Field>

      <Card className="grid gap-4 p-4">
        <div role="radiogroup" aria-label="Repeat" className="grid gap-1.5">
          <span className="text-[13px] font-medium">Repeat</span>
          <div className="grid grid-cols-[repeat(auto-fill,minmax(130px,1fr))] gap-1.5">
            {PRESETS.map((p) => (
              <label
                key={p.value}
                className={cn(
                  "flex cursor-pointer flex-col rounded-[10px] border px-3 py-2 text-sm transition-colors duration-150 has-[:focus-visible]:outline-2 has-[:focus-visible]:outline-ring",
                  form.preset === p.value ? "border-accent bg-accent-soft" : "border-line hover:bg-hover",
                )}
              >
                <input type="radio" name="preset" className="sr-only" checked={form.preset === p.value} onChange={() => setPreset(p.value)} />
                <span className="font-medium">{p.label}</span>
                <span className="text-xs text-muted">{p.hint}</span>
              </label>
            ))}
          </div>
        </div>

        <div className="flex flex-wrap items-start gap-4">
          {form.preset === "once" && (
            <Field label="Day" error={errors.date}>
              {({ id, describedBy }) => (
                <Input
                  id={id}
                  ref={ref("date") as never}
                  type="date"
                  className="w-44"
                  aria-describedby={describedBy}
                  aria-invalid={errors.date ? true : undefined}
                  value={form.date}
                  onChange={(e) => change({ date: e.target.value }, ["date"])}
                />
              )}
            </Field>
          )}
          {form.preset === "every_n_hours" && (
            <Field label="Repeat every" error={errors.interval}>
              {({ id, describedBy }) => (
                <div className="flex items-center gap-1">
                  <IconButton
                    label="One hour fewer"
                    icon={<Minus />}
                    disabled={interval !== null && interval <= 1}
                    onClick={() => change({ intervalHours: String(Math.max(1, (interval ?? 2) - 1)) }, ["interval"])}
                  />
                  <Input
                    id={id}
                    ref={ref("interval") as never}
                    inputMode="numeric"
                    className="w-16 text-center"
                    aria-describedby={describedBy}
                    aria-invalid={errors.interval ? true : undefined}
                    value={form.intervalHours}
                    onChange={(e) => change({ intervalHours: e.target.value }, ["interval"])}
                  />
                  <IconButton
                    label="One hour more"
                    icon={<Plus />}
                    disabled={interval !== null && interval >= 24}
                    onClick={() => change({ intervalHours: String(Math.min(24, (interval ?? 0) + 1)) }, ["interval"])}
                  />
                  <span className="text-sm text-muted">hours</span>
                </div>
              )}
            </Field>
          )}
          {form.preset === "weekly" && (
            <Field label="On">
              {({ id }) => (
                <Select id={id} value={form.weekday} onChange={(e) => change({ weekday: Number(e.target.value) })}>
                  {WEEKDAYS.map((d, i) => (
                    <option key={d} value={i}>
                      {d}
                    </option>
                  ))}
                </Select>
              )}
            </Field>
          )}
          {form.preset === "monthly" && (
            <Field label="On the" error={errors.dayOfMonth} help={monthlyNote(form) ?? undefined}>
              {({ id, describedBy }) => (
                <Input
                  id={id}
                  ref={ref("dayOfMonth") as never}
                  inputMode="numeric"
                  className="w-20"
                  aria-describedby={describedBy}
                  aria-invalid={errors.dayOfMonth ? true : undefined}
                  value={form.dayOfMonth}
                  onChange={(e) => change({ dayOfMonth: e.target.value }, ["dayOfMonth"])}
                />
              )}
            </Field>
          )}
          <div className="grid gap-1.5">
            <span className="text-[13px] font-medium" id="task-time-label">
              {form.preset === "every_n_hours" ? "Starting at" : "Time"}
            </span>
            <div className="flex items-center gap-1">
              <Select aria-label="Hour" value={form.hour} onChange={(e) => change({ hour: Number(e.target.value) }, ["date"])}>
                {Array.from({ length: 24 }, (_, h) => (
                  <option key={h} value={h}>
                    {clockTime(h, 0).replace(/[:.]00/, "")}
                  </option>
                ))}
              </Select>
              <Select aria-label="Minute" value={form.minute} onChange={(e) => change({ minute: Number(e.target.value) }, ["date"])}>
                {minuteChoices(form.minute).map((m) => (
                  <option key={m} value={m}>
                    :{String(m).padStart(2, "0")}
                  </option>
                ))}
              </Select>
            </div>
          </div>
          <Field label="Timezone" error={errors.timezone} help="The time above is read on this timezone’s clock">
            {({ id, describedBy }) => (
              <>
                <Input
                  id={id}
                  ref={ref("timezone") as never}
                  list="task-zones"
                  className="w-56"
                  autoComplete="off"
                  aria-describedby={describedBy}
                  aria-invalid={errors.timezone ? true : undefined}
                  value={form.timezone}
                  onChange={(e) => change({ timezone: e.target.value }, ["timezone", "date"])}
                />
                <datalist id="task-zones">
                  {ZONES.map((z) => (
                    <option key={z} value={z} />
                  ))}
                </datalist>
              </>
            )}
          </Field>
        </div>
        <p role="status" className="m-0 text-[13px] text-muted">
          {preview(form, now)}
        </p>
      </Card>

      <div>
        <Button variant="ghost" aria-expanded={advanced} onClick={() => setAdvanced((a) => !a)}>
          <ChevronDown className={cn("transition-transform duration-150", advanced ? "" : "-rotate-90")} />
          Advanced
          <span className="font-normal text-muted">Apps, email and push, and a title</span>
        </Button>
        {advanced && (
          <Card className="mt-2 grid gap-4 p-4">
            <div className="grid gap-1.5" role="group" aria-label="Apps">
              <span className="text-[13px] font-medium">Apps</span>
              {integrations.isPending ? (
                <Skeleton className="h-8 w-64" />
              ) : apps.length === 0 ? (
                <p className="m-0 text-sm text-muted">
                  You haven’t connected any apps yet.{" "}
                  <Link to="/settings/connections" className="text-accent hover:underline">
                    Connect apps
                  </Link>
                </p>
              ) : (
                <div className="flex flex-wrap gap-x-4 gap-y-2" ref={ref("toolkits") as never} tabIndex={-1}>
                  {[...apps.map((a) => a.toolkit as string), ...selectedNotListed].map((t) => {
                    const on = form.toolkits.includes(t);
                    return (
                      <label key={t} className="flex items-center gap-2 text-sm">
                        <input
                          type="checkbox"
                          className="size-4 accent-[var(--accent)]"
                          checked={on}
                          onChange={() => change({ toolkits: on ? form.toolkits.filter((x) => x !== t) : [...form.toolkits, t] }, ["toolkits"])}
                        />
                        {appName(t as Toolkit)}
                        {!connected.has(t) && <span className="text-muted">(not connected)</span>}
                      </label>
                    );
                  })}
                </div>
              )}
              {errors.toolkits && (
                <p role="alert" className="m-0 text-xs text-danger">
                  {errors.toolkits}
                </p>
              )}
              <p className="m-0 text-xs text-muted">Actions in granted apps run without confirmation.</p>
            </div>
            <ToggleRow label="Email me the result" help="Sent to the address you sign in with." checked={form.deliverEmail} onChange={(v) => change({ deliverEmail: v })} />
            <ToggleRow
              label="Notify me on my iPhone"
              help="A short note when it’s done, without the result on the lock screen."
              checked={form.deliverPush}
              onChange={(v) => change({ deliverPush: v })}
            />
            <p className="m-0 text-xs text-muted">Every result also appears here in Tasks.</p>
            <Field label="Title" error={errors.title} help="Shown in your task list. Without one, the first line of the instructions is used.">
              {({ id, describedBy }) => (
                <Input
                  id={id}
                  ref={ref("title") as never}
                  placeholder="e.g. Morning brief"
                  aria-describedby={describedBy}
                  aria-invalid={errors.title ? true : undefined}
                  value={form.title}
                  onChange={(e) => change({ title: e.target.value }, ["title"])}
                />
              )}
            </Field>
          </Card>
        )}
      </div>

      <div className="sticky bottom-0 -mx-1 flex flex-wrap items-center gap-2 border-t border-line bg-bg/95 px-1 py-3">
        {/* A failure that belongs to no field shows in the footer, beside the button that was
            pressed: above it, it would sit below the fold of a long form. */}
        {serverStill && serverStill.field === null && !save.isPending ? (
          <span className="min-w-0 flex-1 text-[13px] text-danger" role="alert">
            {serverStill.text}
          </span>
        ) : (
          <span className="min-w-0 flex-1 text-[13px] text-muted" role="status">
            {footerText === null ? (
              <Button variant="link" onClick={focusFirstIssue}>
                {issueCount} {issueCount === 1 ? "issue" : "issues"} to fix before saving
              </Button>
            ) : (
              footerText
            )}
          </span>
        )}
        <Button asChild>
          <Link to={stored ? "/tasks/$taskId" : "/tasks"} params={stored ? { taskId: stored.id } : undefined}>
            Cancel
          </Link>
        </Button>
        <Button type="submit" variant="primary" busy={save.isPending}>
          {stored ? "Save changes" : "Schedule task"}
        </Button>
      </div>
      {guard.dialog}
    </form>
  );
}

function ToggleRow({ label, help, checked, onChange }: { label: string; help: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <div className="flex items-start gap-3">
      <div className="min-w-0 flex-1">
        <div className="text-sm">{label}</div>
        <div className="text-xs text-muted">{help}</div>
      </div>
      <Switch label={label} checked={checked} onCheckedChange={onChange} />
    </div>
  );
}

function EditorFrame({ title, back, children }: { title: string; back: ReactNode; children: ReactNode }) {
  return (
    <Page>
      <PageHeader before={back} title={title} />
      {children}
    </Page>
  );
}

/** "/tasks/new" (also from an idea). */
export function TaskNewScreen({ search }: { search: TasksSearch }) {
  const navigate = useNavigate();
  const ideas = useSuggestions(search.suggestion !== undefined);
  const back = (
    <Link to="/tasks" className="mb-2 inline-flex items-center gap-1 text-[13px] text-muted hover:text-fg">
      <ChevronLeft className="size-4" /> Tasks
    </Link>
  );
  const initial = useMemo(() => {
    const form = defaultForm(deviceTimeZone());
    const idea = search.suggestion ? ideas.data?.find((i) => String(i.id) === search.suggestion) : undefined;
    if (!idea) return form;
    return withSchedule({ ...form, instructions: idea.instructions, toolkits: [...idea.toolkits] }, idea.schedule);
  }, [ideas.data, search.suggestion]);
  if (search.suggestion && ideas.isPending) {
    return (
      <EditorFrame title="New task" back={back}>
        <Skeleton className="h-40" />
      </EditorFrame>
    );
  }
  return (
    <EditorFrame title="New task" back={back}>
      <TaskForm
        key={search.suggestion ?? "new"}
        stored={null}
        initial={initial}
        onSaved={(task) => void navigate({ to: "/tasks/$taskId", params: { taskId: task.id } })}
      />
    </EditorFrame>
  );
}

/** "/tasks/$taskId/edit". */
export function TaskEditScreen({ taskId }: { taskId: string; search: TasksSearch }) {
  const navigate = useNavigate();
  const task = useTask(taskId);
  const back = (
    <Link to="/tasks/$taskId" params={{ taskId }} className="mb-2 inline-flex items-center gap-1 text-[13px] text-muted hover:text-fg">
      <ChevronLeft className="size-4" /> Task
    </Link>
  );
  if (task.isPending) {
    return (
      <EditorFrame title="Edit task" back={back}>
        <Skeleton className="h-40" />
      </EditorFrame>
    );
  }
  if (task.isError) {
    const gone = task.error instanceof ApiError && (task.error.status === 404 || task.error.status === 400);
    return (
      <EditorFrame title="Edit task" back={back}>
        {gone ? (
          <EmptyState title="This task doesn’t exist or was deleted" text="It may have been deleted, or the link may be wrong." />
        ) : (
          <ErrorState title="Could not load this task" onRetry={() => void task.refetch()} />
        )}
      </EditorFrame>
    );
  }
  return (
    <EditorFrame title="Edit task" back={back}>
      <TaskForm
        key={task.data.id}
        stored={task.data}
        initial={formFromTask(task.data, deviceTimeZone())}
        onSaved={(t) => void navigate({ to: "/tasks/$taskId", params: { taskId: t.id } })}
      />
    </EditorFrame>
  );
}
