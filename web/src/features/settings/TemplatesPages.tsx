// Summary templates: the list with its search and row menus, and the editor.
import { DndContext, KeyboardSensor, PointerSensor, closestCenter, useSensor, useSensors, type DragEndEvent } from "@dnd-kit/core";
import { SortableContext, arrayMove, sortableKeyboardCoordinates, useSortable, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Link, useNavigate } from "@tanstack/react-router";
import { ChevronLeft, FileText, GripVertical, MoreHorizontal, Plus, Search, Trash2, X } from "lucide-react";
import { useRef, useState } from "react";
import { toast } from "sonner";
import { useAuth } from "../../lib/auth/AuthProvider";
import {
  Button,
  Card,
  Chip,
  Dialog,
  EmptyState,
  ErrorState,
  Field,
  IconButton,
  Input,
  Menu,
  MenuItem,
  MenuSeparator,
  Page,
  PageHeader,
  SegmentedControl,
  Skeleton,
  SkeletonRows,
  Switch,
  Textarea,
} from "../../components/ui";
import { ApiError, errorCode, messageOr } from "../../lib/api/errors";
import type { SummaryTemplate } from "../../lib/api/readers";
import { personId } from "../../lib/api/tokens";
import { Select, useApi, useSaveShortcut, useUnsavedGuard } from "./controls";
import { settingsKeys, useDefaultTemplate, useTemplates } from "./GeneralPages";
import {
  SECTION_FORMATS,
  createTemplateBody,
  emptySection,
  firstErrorTarget,
  formFromTemplate,
  groupTemplates,
  hasErrors,
  isOwnTemplate,
  matchesTemplate,
  newColumnError,
  newTemplateForm,
  templateSummaryLine,
  updateTemplateBody,
  validateTemplate,
  type SectionForm,
  type TemplateErrors,
  type TemplateForm,
} from "./templates";

const NOT_DUPLICABLE = "This is one of Tev’s built-in formats, so it can’t be copied.";

function usePerson() {
  const { user, accessToken } = useAuth();
  return personId(user, accessToken());
}

/** After a change: the lists (and, for edits and deletions, the default) are stale. */
function useTemplateStale() {
  const qc = useQueryClient();
  return (withDefault: boolean) => {
    void qc.invalidateQueries({ queryKey: settingsKeys.templates });
    if (withDefault) void qc.invalidateQueries({ queryKey: settingsKeys.defaultTemplate });
  };
}

function TemplateRowMenu({ template, own, isDefault }: { template: SummaryTemplate; own: boolean; isDefault: boolean }) {
  const api = useApi();
  const qc = useQueryClient();
  const navigate = useNavigate();
  const stale = useTemplateStale();
  const [confirm, setConfirm] = useState(false);
  const canDefault = template.isActive && (template.isCore || own);
  const shared = !template.isCore && !own;
  const setDefault = useMutation({
    mutationFn: () => api.templates.setDefault(template.id),
    onSuccess: (answer) => {
      qc.setQueryData(settingsKeys.defaultTemplate, answer);
      toast(`New recordings will use ${template.name}.`, { id: "default-template" });
    },
    onError: (e) => toast.error(messageOr(e, "Could not update the default template."), { id: "default-template" }),
  });
  const duplicate = useMutation({
    mutationFn: () => api.templates.duplicate(template.id),
    onSuccess: (copy) => {
      qc.setQueryData(settingsKeys.template(copy.id), copy);
      stale(false);
      if (own) {
        toast(`Created “${copy.name}”.`, {
          id: `template-copy-${copy.id}`,
          action: { label: "Open", onClick: () => void navigate({ to: "/settings/templates/$templateId", params: { templateId: copy.id } }) },
        });
      } else {
        toast(`Created “${copy.name}”. Make it yours, then save.`, { id: `template-copy-${copy.id}` });
        void navigate({ to: "/settings/templates/$templateId", params: { templateId: copy.id } });
      }
    },
    onError: (e) => toast.error(errorCode(e) === "template_not_duplicable" ? NOT_DUPLICABLE : "Could not copy the template.", { id: "template-copy" }),
  });
  const remove = useMutation({
    mutationFn: () => api.templates.remove(template.id),
    onSuccess: () => {
      qc.removeQueries({ queryKey: settingsKeys.template(template.id) });
      stale(true);
      toast(`Deleted “${template.name}”.`, { id: `template-delete-${template.id}` });
    },
    onError: () => {
      stale(true);
      toast.error("Could not delete the template.", { id: `template-delete-${template.id}` });
    },
    onSettled: () => setConfirm(false),
  });
  const open = () => void navigate({ to: "/settings/templates/$templateId", params: { templateId: template.id } });
  return (
    <>
      <Menu label="More actions" trigger={<IconButton label="More actions" icon={<MoreHorizontal />} />}>
        <MenuItem onSelect={open}>{own ? "Open and edit" : "View"}</MenuItem>
        {canDefault && (
          <MenuItem disabled={isDefault} onSelect={() => setDefault.mutate()}>
            {isDefault ? "Already the default" : "Set as default"}
          </MenuItem>
        )}
        {shared && (
          <MenuItem disabled onSelect={() => {}}>
            <span className="whitespace-normal text-xs">Shared templates can’t be your default. Customize it to get your own copy, then set that as your default.</span>
          </MenuItem>
        )}
        {(own || template.mode !== "raw" || template.isCore) && (
          <MenuItem onSelect={() => duplicate.mutate()}>{own ? "Duplicate" : "Duplicate to edit"}</MenuItem>
        )}
        {own && (
          <>
            <MenuSeparator />
            <MenuItem danger icon={<Trash2 />} onSelect={() => setConfirm(true)}>
              Delete
            </MenuItem>
          </>
        )}
      </Menu>
      <Dialog
        open={confirm}
        onOpenChange={setConfirm}
        width="sm"
        title={`Delete “${template.name}”?`}
        description={`This can’t be undone. Notes already written with it keep their text.${isDefault ? " It is your default, so new recordings will switch to Auto Detect." : ""}`}
        footer={
          <>
            <Button onClick={() => setConfirm(false)}>Cancel</Button>
            <Button variant="danger" busy={remove.isPending} onClick={() => remove.mutate()}>
              Delete
            </Button>
          </>
        }
      />
    </>
  );
}

export function TemplatesSettings() {
  const templates = useTemplates();
  const defaultTemplate = useDefaultTemplate();
  const person = usePerson();
  const [query, setQuery] = useState("");
  const defaultId = defaultTemplate.data?.templateId ?? null;
  let body;
  if (templates.isPending) body = <SkeletonRows rows={6} label="Loading templates" />;
  else if (templates.isError)
    body = <ErrorState title="Could not load your templates." text={messageOr(templates.error, "")} onRetry={() => void templates.refetch()} />;
  else {
    const q = query.trim();
    const groups = groupTemplates(templates.data, person)
      .map((g) => ({ ...g, templates: q === "" ? g.templates : g.templates.filter((t) => matchesTemplate(t, g.label, q)) }))
      .filter((g) => g.kind === "own" ? q === "" || g.templates.length > 0 : g.templates.length > 0);
    body =
      q !== "" && groups.every((g) => g.templates.length === 0) ? (
        <EmptyState icon={<Search />} title={`No templates match “${q}”.`} />
      ) : (
        groups.map((g) => (
          <section key={g.label} aria-label={g.label} className="mb-5">
            <h2 className="m-0 mb-1 px-1 text-[13px] font-semibold">{g.label}</h2>
            {g.templates.length === 0 ? (
              <Card>
                <EmptyState
                  className="py-6"
                  title="No templates of your own yet"
                  text="Start from scratch, or duplicate one of Tev’s to make it yours."
                  action={
                    <Button asChild>
                      <Link to="/settings/templates/new">
                        <Plus /> New template
                      </Link>
                    </Button>
                  }
                />
              </Card>
            ) : (
              <Card className="divide-y divide-line">
                {g.templates.map((t) => {
                  const own = isOwnTemplate(t, person);
                  return (
                    <div key={t.id} className="flex items-center gap-3 px-4 py-2.5">
                      <FileText className="size-4 shrink-0 text-muted" aria-hidden="true" />
                      <Link
                        to="/settings/templates/$templateId"
                        params={{ templateId: t.id }}
                        className="min-w-0 flex-1 rounded-md focus-visible:outline-2 focus-visible:outline-ring"
                      >
                        <span className="block truncate text-sm font-medium">{t.name}</span>
                        <span className="block truncate text-[13px] text-muted">{templateSummaryLine(t)}</span>
                      </Link>
                      {t.id === defaultId && <Chip tone="accent">Default</Chip>}
                      {!own && <Chip>View only</Chip>}
                      <TemplateRowMenu template={t} own={own} isDefault={t.id === defaultId} />
                    </div>
                  );
                })}
              </Card>
            )}
          </section>
        ))
      );
  }
  return (
    <Page>
      <PageHeader
        title="Templates"
        subtitle="Templates decide which sections Tev writes in your notes."
        actions={
          <Button variant="primary" asChild>
            <Link to="/settings/templates/new">
              <Plus /> New template
            </Link>
          </Button>
        }
      />
      <div className="mb-4 max-w-sm">
        <Input leading={<Search />} aria-label="Search templates" placeholder="Search templates" value={query} onChange={(e) => setQuery(e.target.value)} />
      </div>
      {body}
    </Page>
  );
}

// -- The editor ----------------------------------------------------------------------------------

function ColumnsEditor({ section, error, onChange, readOnly }: { section: SectionForm; error?: string; onChange: (columns: string[]) => void; readOnly: boolean }) {
  const [value, setValue] = useState("");
  const [problem, setProblem] = useState<string | null>(null);
  const full = section.columns.length >= 8;
  const add = () => {
    const p = newColumnError(value, section.columns);
    setProblem(p);
    if (p) return;
    onChange([...section.columns, value.trim()]);
    setValue("");
  };
  return (
    <div className="grid gap-1.5" data-target={`${section.key}-columns`} tabIndex={-1}>
      <span className="text-[13px] font-medium">Table columns</span>
      <div className="flex flex-wrap gap-1.5">
        {section.columns.map((c, i) => (
          <Chip key={`${c}-${i}`}>
            {c}
            {!readOnly && (
              <IconButton size="sm" className="-mr-1.5 size-4" label={`Remove column ${c}`} icon={<X />} tooltip={false} onClick={() => onChange(section.columns.filter((_, j) => j !== i))} />
            )}
          </Chip>
        ))}
      </div>
      {!readOnly && (
        <div className="flex gap-2">
          <Input
            aria-label="New column name"
            placeholder={full ? "Column limit reached" : "Add a column, e.g. Owner"}
            disabled={full}
            value={value}
            className="max-w-64"
            onChange={(e) => {
              setValue(e.target.value);
              setProblem(null);
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                add();
              }
            }}
          />
          <Button size="sm" onClick={add} disabled={full}>
            Add column
          </Button>
        </div>
      )}
      {(problem || error) && (
        <p role="alert" className="m-0 text-xs text-danger">
          {problem ?? error}
        </p>
      )}
    </div>
  );
}

function SectionCard({
  section,
  index,
  errors,
  readOnly,
  onChange,
  onRemove,
}: {
  section: SectionForm;
  index: number;
  errors?: { title?: string; instruction?: string; columns?: string };
  readOnly: boolean;
  onChange: (patch: Partial<SectionForm>) => void;
  onRemove: () => void;
}) {
  const sortable = useSortable({ id: section.key, disabled: readOnly });
  const style = { transform: CSS.Transform.toString(sortable.transform), transition: sortable.transition };
  return (
    <li ref={sortable.setNodeRef} style={style} className={sortable.isDragging ? "relative z-10 opacity-90" : undefined} aria-label={`Section ${index + 1}`}>
      <Card className="grid gap-3 p-3">
        <div className="flex items-start gap-2">
          {!readOnly && (
            <IconButton
              label={`Drag to reorder section ${index + 1}`}
              icon={<GripVertical />}
              tooltip={false}
              className="mt-0.5 cursor-grab"
              {...sortable.attributes}
              {...sortable.listeners}
            />
          )}
          <div className="grid min-w-0 flex-1 gap-2">
            <Input
              data-target={`${section.key}-title`}
              aria-label="Section title"
              placeholder="Section title"
              readOnly={readOnly}
              aria-invalid={errors?.title ? true : undefined}
              value={section.title}
              onChange={(e) => onChange({ title: e.target.value })}
            />
            {errors?.title && (
              <p role="alert" className="m-0 text-xs text-danger">
                {errors.title}
              </p>
            )}
            <Textarea
              data-target={`${section.key}-instruction`}
              aria-label="Instructions for Tev…"
              placeholder="Instructions for Tev…"
              readOnly={readOnly}
              aria-invalid={errors?.instruction ? true : undefined}
              className="min-h-16"
              value={section.instruction}
              onChange={(e) => onChange({ instruction: e.target.value })}
            />
            {errors?.instruction && (
              <p role="alert" className="m-0 text-xs text-danger">
                {errors.instruction}
              </p>
            )}
            <div className="flex items-center gap-2">
              <Select aria-label="Format" disabled={readOnly} value={section.format} onChange={(e) => onChange({ format: e.target.value as SectionForm["format"] })}>
                {SECTION_FORMATS.map((f) => (
                  <option key={f.value} value={f.value}>
                    {f.label} — {f.hint}
                  </option>
                ))}
              </Select>
            </div>
            {section.format === "table" && (
              <ColumnsEditor section={section} error={errors?.columns} readOnly={readOnly} onChange={(columns) => onChange({ columns })} />
            )}
          </div>
          {!readOnly && <IconButton label={`Remove section ${index + 1}`} icon={<Trash2 />} onClick={onRemove} />}
        </div>
      </Card>
    </li>
  );
}

function TemplateEditor({ stored, readOnlyNote }: { stored: SummaryTemplate | null; readOnlyNote: string | null }) {
  const api = useApi();
  const qc = useQueryClient();
  const navigate = useNavigate();
  const stale = useTemplateStale();
  const readOnly = readOnlyNote !== null;
  const [start, setStart] = useState(() => (stored ? formFromTemplate(stored) : newTemplateForm()));
  const [form, setForm] = useState(start);
  const [tried, setTried] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const formRef = useRef<HTMLFormElement>(null);
  const dirty = !readOnly && JSON.stringify({ ...form, sections: form.sections.map(({ key: _k, ...s }) => s) }) !== JSON.stringify({ ...start, sections: start.sections.map(({ key: _k, ...s }) => s) });
  const guard = useUnsavedGuard(dirty, "Your edits to this template haven’t been saved.");
  const errors: TemplateErrors = tried ? validateTemplate(form) : { section: {} };
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 4 } }), useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }));

  const save = useMutation({
    mutationFn: async () => {
      if (!stored) return { template: await api.templates.create(createTemplateBody(form)), created: true };
      const body = updateTemplateBody(form, start);
      if (Object.keys(body).length === 0) return { template: stored, created: false, unchanged: true };
      return { template: await api.templates.update(stored.id, body), created: false };
    },
    onSuccess: ({ template, created, unchanged }: { template: SummaryTemplate; created: boolean; unchanged?: boolean }) => {
      if (unchanged) return;
      qc.setQueryData(settingsKeys.template(template.id), template);
      stale(!created);
      if (created) {
        toast(`Created “${template.name}”.`, { id: `template-save-${template.id}` });
        guard.allowNext();
        void navigate({ to: "/settings/templates/$templateId", params: { templateId: template.id }, replace: true });
      } else {
        toast(`Saved “${template.name}”.`, { id: `template-save-${template.id}` });
        setStart(form);
      }
    },
    onError: (e) => {
      const text = messageOr(e, "Could not save the template.");
      setFailure(text);
      toast.error(text, { id: "template-save" });
    },
  });
  const submit = () => {
    if (readOnly || save.isPending) return;
    setTried(true);
    setFailure(null);
    const e = validateTemplate(form);
    if (hasErrors(e)) {
      const target = firstErrorTarget(form, e);
      if (target) requestAnimationFrame(() => formRef.current?.querySelector<HTMLElement>(`[data-target="${target}"]`)?.focus());
      return;
    }
    save.mutate();
  };
  useSaveShortcut(submit);
  const set = (patch: Partial<TemplateForm>) => setForm((f) => ({ ...f, ...patch }));
  const setSection = (key: string, patch: Partial<SectionForm>) => setForm((f) => ({ ...f, sections: f.sections.map((s) => (s.key === key ? { ...s, ...patch } : s)) }));
  const onDragEnd = (e: DragEndEvent) => {
    if (!e.over || e.active.id === e.over.id) return;
    setForm((f) => {
      const from = f.sections.findIndex((s) => s.key === e.active.id);
      const to = f.sections.findIndex((s) => s.key === e.over!.id);
      return { ...f, sections: arrayMove(f.sections, from, to) };
    });
  };

  return (
    <form
      ref={formRef}
      noValidate
      className="grid gap-5"
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
    >
      {readOnlyNote && (
        <p role="status" className="m-0 rounded-[10px] bg-sunken px-3 py-2 text-sm text-muted">
          {readOnlyNote}
        </p>
      )}
      <Field label="Template name" error={errors.name}>
        {({ id, describedBy }) => (
          <Input
            id={id}
            data-target="name"
            aria-describedby={describedBy}
            aria-invalid={errors.name ? true : undefined}
            readOnly={readOnly}
            placeholder="Untitled template"
            value={form.name}
            onChange={(e) => set({ name: e.target.value })}
          />
        )}
      </Field>
      <Field label="Description" error={errors.description}>
        {({ id }) => (
          <Input
            id={id}
            data-target="description"
            readOnly={readOnly}
            placeholder="Add a short description"
            aria-invalid={errors.description ? true : undefined}
            value={form.description}
            onChange={(e) => set({ description: e.target.value })}
          />
        )}
      </Field>
      {!readOnly && (
        <div>
        <SegmentedControl
          label="Kind of template"
          value={form.mode}
          onChange={(mode) => set({ mode, sections: mode === "structured" && form.sections.length === 0 ? [emptySection()] : form.sections })}
          segments={[
            { value: "structured", label: "Sections" },
            { value: "raw", label: "Free text" },
          ]}
        />
        </div>
      )}
      {form.mode === "raw" ? (
        <Field label="Instructions" help="This is a free-text template: Tev follows your own words here instead of sections." error={errors.promptTemplate}>
          {({ id }) => (
            <Textarea
              id={id}
              data-target="promptTemplate"
              readOnly={readOnly}
              className="min-h-56"
              aria-invalid={errors.promptTemplate ? true : undefined}
              value={form.promptTemplate}
              onChange={(e) => set({ promptTemplate: e.target.value })}
            />
          )}
        </Field>
      ) : (
        <>
          <Field label="Meeting context" error={errors.globalInstructions}>
            {({ id }) => (
              <Textarea
                id={id}
                data-target="globalInstructions"
                readOnly={readOnly}
                placeholder="Give Tev an overview of the meeting and your goals for it"
                aria-invalid={errors.globalInstructions ? true : undefined}
                value={form.globalInstructions}
                onChange={(e) => set({ globalInstructions: e.target.value })}
              />
            )}
          </Field>
          <Field label="Note title" error={errors.titleInstruction}>
            {({ id }) => (
              <Input
                id={id}
                data-target="titleInstruction"
                readOnly={readOnly}
                placeholder="How Tev should title notes, e.g. start with the client’s name"
                aria-invalid={errors.titleInstruction ? true : undefined}
                value={form.titleInstruction}
                onChange={(e) => set({ titleInstruction: e.target.value })}
              />
            )}
          </Field>
          <div className="grid gap-2" data-target="sections" tabIndex={-1}>
            <div className="flex items-center">
              <h2 className="m-0 flex-1 text-[13px] font-semibold">Sections</h2>
              {!readOnly && (
                <Button size="sm" onClick={() => set({ sections: [...form.sections, emptySection()] })}>
                  <Plus /> Add section
                </Button>
              )}
            </div>
            {errors.sections && (
              <p role="alert" className="m-0 text-xs text-danger">
                {errors.sections}
              </p>
            )}
            <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
              <SortableContext items={form.sections.map((s) => s.key)} strategy={verticalListSortingStrategy}>
                <ol aria-label="Sections" className="m-0 grid list-none gap-2 p-0">
                  {form.sections.map((s, i) => (
                    <SectionCard
                      key={s.key}
                      section={s}
                      index={i}
                      errors={errors.section[s.key]}
                      readOnly={readOnly}
                      onChange={(patch) => setSection(s.key, patch)}
                      onRemove={() => set({ sections: form.sections.filter((x) => x.key !== s.key) })}
                    />
                  ))}
                </ol>
              </SortableContext>
            </DndContext>
          </div>
        </>
      )}
      {!readOnly && (
        <div className="flex items-start gap-3">
          <div className="min-w-0 flex-1">
            <div className="text-sm">Share publicly</div>
            <div className="text-xs text-muted">Other Tev users can find and use this template. Your notes are never shared.</div>
          </div>
          <Switch label="Share publicly" checked={form.isPublic} onCheckedChange={(v) => set({ isPublic: v })} />
        </div>
      )}
      {failure && (
        <p role="alert" className="m-0 text-sm text-danger">
          {failure}
        </p>
      )}
      {!readOnly && (
        <div className="sticky bottom-0 flex items-center justify-end gap-2 border-t border-line bg-bg/95 py-3">
          <span className="flex-1 text-[13px] text-muted">{save.isPending ? "Saving…" : dirty ? "Unsaved changes" : ""}</span>
          <Button asChild>
            <Link to="/settings/templates">Cancel</Link>
          </Button>
          <Button type="submit" variant="primary" busy={save.isPending}>
            Save
          </Button>
        </div>
      )}
      {guard.dialog}
    </form>
  );
}

function EditorPage({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <Page>
      <PageHeader
        before={
          <Link to="/settings/templates" className="mb-2 inline-flex items-center gap-1 text-[13px] text-muted hover:text-fg">
            <ChevronLeft className="size-4" /> Templates
          </Link>
        }
        title={title}
      />
      {children}
    </Page>
  );
}

export function TemplateNewSettings() {
  return (
    <EditorPage title="New template">
      <TemplateEditor stored={null} readOnlyNote={null} />
    </EditorPage>
  );
}

export function TemplateSettings({ templateId }: { templateId: string }) {
  const api = useApi();
  const person = usePerson();
  const template = useQuery({
    queryKey: settingsKeys.template(templateId),
    queryFn: ({ signal }) => api.templates.detail(templateId, signal),
    staleTime: 60_000,
  });
  if (template.isPending)
    return (
      <EditorPage title="Template">
        <Skeleton className="mb-3 h-8 w-72" />
        <Skeleton className="h-48" />
      </EditorPage>
    );
  if (template.isError) {
    const gone = template.error instanceof ApiError && template.error.status === 404;
    return (
      <EditorPage title="Template">
        {gone ? (
          <EmptyState title="This template doesn’t exist" text="It may have been deleted." action={<Button asChild><Link to="/settings/templates">Back to templates</Link></Button>} />
        ) : (
          <ErrorState title="Could not load this template." text={messageOr(template.error, "")} onRetry={() => void template.refetch()} />
        )}
      </EditorPage>
    );
  }
  const t = template.data;
  const own = isOwnTemplate(t, person);
  const note = t.isCore ? "This is one of Tev’s built-in formats. Its structure is managed by Tev." : own ? null : "Shared by another Tev user";
  return (
    <EditorPage title={t.name || "Untitled template"}>
      <TemplateEditor key={t.id} stored={t} readOnlyNote={note} />
    </EditorPage>
  );
}
