// General, Summary, Storage and Support: settings that are switches and choices.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Mail, MessageSquare } from "lucide-react";
import { useState } from "react";
import { toast } from "sonner";
import { useSetting } from "../../shell/settings";
import { Button, Chip, Dialog, ErrorState, Page, PageHeader, SegmentedControl, Skeleton, Switch, Textarea } from "../../components/ui";
import { messageOr } from "../../lib/api/errors";
import type { SummaryTemplate, UserSettings } from "../../lib/api/readers";
import { queryKeys } from "../../lib/query";
import { Select, SettingRow, SettingsCard, useApi, useFeatureAbsent } from "./controls";
import { LANGUAGES, MODELS, hourLabel, mailtoLink, rejectedLine, termCountText, vocabularyCounter, vocabularyTerms } from "./options";
import { TemplatePicker } from "./TemplatePicker";

export const settingsKeys = {
  // The same entry the rest of the page reads, so a change shows everywhere at once.
  user: queryKeys.userSettings(),
  transcription: ["settings", "transcription"] as const,
  templates: ["summary-templates", "list"] as const,
  template: (id: string) => ["summary-templates", "detail", id] as const,
  defaultTemplate: ["summary-templates", "default"] as const,
  apiKeys: ["settings", "api-keys"] as const,
  dataExport: ["settings", "export"] as const,
  integrations: ["integrations"] as const,
};

export function useTranscriptionSettings() {
  const api = useApi();
  return useQuery({ queryKey: settingsKeys.transcription, queryFn: ({ signal }) => api.account.transcriptionSettings(signal) });
}

export function useTemplates() {
  const api = useApi();
  return useQuery({ queryKey: settingsKeys.templates, queryFn: ({ signal }) => api.templates.list(signal), staleTime: 60_000 });
}

export function useDefaultTemplate() {
  const api = useApi();
  return useQuery({ queryKey: settingsKeys.defaultTemplate, queryFn: ({ signal }) => api.templates.defaultTemplate(signal), staleTime: 60_000 });
}

// -- General -------------------------------------------------------------------------------------

function DictionaryDialog({ open, onOpenChange, stored }: { open: boolean; onOpenChange: (o: boolean) => void; stored: { default_language_code: string | null; custom_vocabulary: string[] } }) {
  const api = useApi();
  const qc = useQueryClient();
  const [text, setText] = useState(() => stored.custom_vocabulary.join("\n"));
  const [rejected, setRejected] = useState<Array<{ term: string; reason: string }>>([]);
  const terms = vocabularyTerms(text);
  const save = useMutation({
    mutationFn: () => api.account.updateTranscriptionSettings({ default_language_code: stored.default_language_code, custom_vocabulary: terms }),
    onSuccess: (answer) => {
      qc.setQueryData(settingsKeys.transcription, answer);
      if (answer.rejected.length > 0) {
        setRejected(answer.rejected);
        setText(answer.settings.custom_vocabulary.join("\n"));
        toast(`Saved. ${answer.rejected.length} ${answer.rejected.length === 1 ? "term" : "terms"} could not be used.`, { id: "dictionary" });
        return;
      }
      toast("Word dictionary saved.", { id: "dictionary" });
      onOpenChange(false);
    },
    onError: () => toast.error("Could not save the word dictionary.", { id: "dictionary" }),
  });
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      width="lg"
      title="Word dictionary"
      description="Add names, products and jargon Tev tends to mishear, one per line. Tev uses this list when transcribing new recordings, so they're spelled your way. Skip everyday words; they can make Tev hear them where they weren't said."
      footer={
        <>
          <Button onClick={() => onOpenChange(false)}>Cancel</Button>
          <Button variant="primary" busy={save.isPending} onClick={() => save.mutate()}>
            {save.isPending ? "Saving…" : "Save"}
          </Button>
        </>
      }
    >
      <Textarea aria-label="Vocabulary terms, one per line" className="min-h-48 font-mono text-[13px]" value={text} onChange={(e) => setText(e.target.value)} />
      <p className="mt-1.5 mb-0 text-xs text-muted">{vocabularyCounter(terms)}</p>
      {rejected.length > 0 && (
        <div className="mt-3 rounded-[10px] bg-warning-soft px-3 py-2 text-[13px] text-warning">
          <div className="font-medium">Not saved</div>
          <ul className="m-0 mt-1 pl-4">
            {rejected.map((r, i) => (
              <li key={i}>{rejectedLine(r.term, r.reason)}</li>
            ))}
          </ul>
        </div>
      )}
    </Dialog>
  );
}

export function GeneralSettings() {
  const [theme, setTheme] = useSetting("theme");
  const [language, setLanguage] = useSetting("appLanguage");
  const vocabulary = useTranscriptionSettings();
  const [dictionaryOpen, setDictionaryOpen] = useState(false);
  const count = vocabulary.data?.settings.custom_vocabulary.length ?? 0;
  return (
    <Page>
      <PageHeader title="General" />
      <SettingsCard>
        <SettingRow label="Appearance" description="Light, dark, or match your system">
          <SegmentedControl
            label="Appearance"
            value={theme}
            onChange={setTheme}
            segments={[
              { value: "system", label: "System" },
              { value: "light", label: "Light" },
              { value: "dark", label: "Dark" },
            ]}
          />
        </SettingRow>
        <SettingRow label="App language" description="Language for the Tev interface">
          <Select aria-label="App language" value={language} onChange={(e) => setLanguage(e.target.value)}>
            <option value="auto">Auto Detect</option>
            <option value="en">English</option>
          </Select>
        </SettingRow>
        <SettingRow label="Word dictionary" description="Help Tev spell names, products and jargon correctly in new transcripts">
          {vocabulary.isPending ? (
            <Skeleton className="h-8 w-24" />
          ) : vocabulary.isError ? (
            <ErrorState compact title="Could not load your dictionary." onRetry={() => void vocabulary.refetch()} />
          ) : (
            <Button onClick={() => setDictionaryOpen(true)}>{count > 0 ? termCountText(count) : "Add words"}</Button>
          )}
        </SettingRow>
      </SettingsCard>
      {dictionaryOpen && vocabulary.data && <DictionaryDialog open onOpenChange={setDictionaryOpen} stored={vocabulary.data.settings} />}
    </Page>
  );
}

// -- Summary -------------------------------------------------------------------------------------


function DefaultTemplateDialog({ open, onOpenChange, currentId }: { open: boolean; onOpenChange: (o: boolean) => void; currentId: string | null }) {
  const api = useApi();
  const qc = useQueryClient();
  const templates = useTemplates();
  const [error, setError] = useState<string | null>(null);
  const set = useMutation({
    mutationFn: (t: SummaryTemplate | null) => api.templates.setDefault(t?.id ?? null),
    onSuccess: (answer, t) => {
      qc.setQueryData(settingsKeys.defaultTemplate, answer);
      toast(`New recordings will use ${t?.name ?? "Auto Detect"}.`, { id: "default-template" });
      onOpenChange(false);
    },
    onError: (e) => {
      const text = messageOr(e, "Could not update the default template.");
      setError(text);
      toast.error(text, { id: "default-template" });
    },
  });
  return (
    <Dialog open={open} onOpenChange={onOpenChange} title="Default template" width="md">
      {templates.isPending ? (
        <Skeleton className="h-40" />
      ) : templates.isError ? (
        <ErrorState compact title="Could not load your templates." onRetry={() => void templates.refetch()} />
      ) : (
        <TemplatePicker
          templates={templates.data}
          currentId={currentId}
          includeShared={false}
          busy={set.isPending}
          onPick={(t) => {
            if ((t?.id ?? null) === currentId) return onOpenChange(false);
            setError(null);
            set.mutate(t);
          }}
        />
      )}
      {set.isPending && <p className="mt-2 mb-0 text-[13px] text-muted">Saving…</p>}
      {error && (
        <p role="alert" className="mt-2 mb-0 text-[13px] text-danger">
          {error}
        </p>
      )}
    </Dialog>
  );
}

function UserProfileDialog({ open, onOpenChange, value, onSave }: { open: boolean; onOpenChange: (o: boolean) => void; value: string; onSave: (v: string) => void }) {
  const [text, setText] = useState(value);
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title="User profile"
      description="Tell Tev about your role and interests so summaries highlight what matters to you."
      footer={
        <>
          <Button onClick={() => onOpenChange(false)}>Cancel</Button>
          <Button
            variant="primary"
            onClick={() => {
              onSave(text);
              onOpenChange(false);
            }}
          >
            Save
          </Button>
        </>
      }
    >
      <Textarea aria-label="User profile" className="min-h-32" value={text} onChange={(e) => setText(e.target.value)} />
    </Dialog>
  );
}

export function SummarySettings() {
  const api = useApi();
  const qc = useQueryClient();
  const settings = useQuery({ queryKey: settingsKeys.user, queryFn: ({ signal }) => api.account.settings(signal) });
  const transcription = useTranscriptionSettings();
  const templates = useTemplates();
  const defaultTemplate = useDefaultTemplate();
  const recapsAbsent = useFeatureAbsent("recaps");
  const [pickerOpen, setPickerOpen] = useState(false);
  const [profileOpen, setProfileOpen] = useState(false);

  const change = useMutation({
    mutationFn: (patch: Partial<UserSettings>) => api.account.updateSettings(patch),
    onMutate: async (patch) => {
      await qc.cancelQueries({ queryKey: settingsKeys.user });
      const before = qc.getQueryData<UserSettings>(settingsKeys.user);
      if (before) qc.setQueryData(settingsKeys.user, { ...before, ...patch });
      return { before };
    },
    onSuccess: (saved, patch) => {
      qc.setQueryData(settingsKeys.user, saved);
      if ("daily_recap_enabled" in patch || "daily_recap_delivery_hour" in patch) void qc.invalidateQueries({ queryKey: queryKeys.recaps.all() });
    },
    onError: (_e, _patch, context) => {
      if (context?.before) qc.setQueryData(settingsKeys.user, context.before);
      toast.error("Could not save that setting.", { id: "summary-setting" });
    },
  });
  const language = useMutation({
    mutationFn: (code: string) =>
      api.account.updateTranscriptionSettings({
        default_language_code: code === "auto" ? null : code,
        custom_vocabulary: transcription.data?.settings.custom_vocabulary ?? [],
      }),
    onSuccess: (answer) => qc.setQueryData(settingsKeys.transcription, answer),
    onError: () => toast.error("Could not save the transcription language.", { id: "summary-language" }),
  });

  if (settings.isPending) {
    return (
      <Page>
        <PageHeader title="Summary" />
        <Skeleton className="h-72" />
      </Page>
    );
  }
  if (settings.isError) {
    return (
      <Page>
        <PageHeader title="Summary" />
        <ErrorState title="Could not load your settings." text={messageOr(settings.error, "")} onRetry={() => void settings.refetch()} />
      </Page>
    );
  }
  const s = settings.data;
  const currentId = defaultTemplate.data?.templateId ?? null;
  // Once the list is read, a default that is not in it reads as unavailable, whatever name the
  // default-template answer carries; until then that name stands in.
  const listed = templates.data?.find((t) => t.id === currentId);
  const templateName =
    currentId === null
      ? "Auto Detect"
      : (listed?.name ?? (templates.data === undefined ? defaultTemplate.data?.template?.name : undefined) ?? "Unavailable template");
  const languageCode = transcription.data?.settings.default_language_code ?? "auto";
  return (
    <Page>
      <PageHeader title="Summary" />
      <SettingsCard>
        <SettingRow label="Transcription language">
          <Select
            aria-label="Transcription language"
            disabled={transcription.isPending || language.isPending}
            value={LANGUAGES.some((l) => l.value === languageCode) ? languageCode : "auto"}
            onChange={(e) => language.mutate(e.target.value)}
          >
            {LANGUAGES.map((l) => (
              <option key={l.value} value={l.value}>
                {l.label}
              </option>
            ))}
          </Select>
        </SettingRow>
        <SettingRow label="Template" description="Default template for new recordings">
          {defaultTemplate.isPending ? (
            <span className="text-[13px] text-muted">Loading default template</span>
          ) : defaultTemplate.isError ? (
            <Button variant="ghost" onClick={() => void defaultTemplate.refetch()}>
              Couldn’t load · Retry
            </Button>
          ) : (
            <Button onClick={() => setPickerOpen(true)}>{templateName}</Button>
          )}
        </SettingRow>
        <SettingRow label="Model" description="Model used for summaries">
          <Select aria-label="Model" value={s.summary_model} onChange={(e) => change.mutate({ summary_model: e.target.value as UserSettings["summary_model"] })}>
            {MODELS.map((m) => (
              <option key={m.value} value={m.value}>
                {m.label}
              </option>
            ))}
          </Select>
        </SettingRow>
        <SettingRow label="User profile" description="Tell Tev about you to personalize summaries">
          <Button onClick={() => setProfileOpen(true)}>Edit</Button>
        </SettingRow>
        <SettingRow label="Auto summarize" description="Turn every new recording into notes automatically">
          <Switch label="Auto summarize" checked={s.auto_summarize} onCheckedChange={(v) => change.mutate({ auto_summarize: v })} />
        </SettingRow>
        <SettingRow label="Send summaries to email" description="Get every new summary delivered to your inbox">
          <Switch label="Send summaries to email" checked={s.email_summaries} onCheckedChange={(v) => change.mutate({ email_summaries: v })} />
        </SettingRow>
        {!recapsAbsent && (
          <>
            <SettingRow label="Daily recap" description="Each evening, a short summary of the day's conversations on Home.">
              <Switch label="Daily recap" checked={s.daily_recap_enabled} onCheckedChange={(v) => change.mutate({ daily_recap_enabled: v })} />
            </SettingRow>
            <SettingRow label="Delivery time" description="When your recap is made, in your time zone.">
              <Select
                aria-label="Delivery time"
                value={s.daily_recap_delivery_hour}
                onChange={(e) => change.mutate({ daily_recap_delivery_hour: Number(e.target.value) })}
              >
                {Array.from({ length: 24 }, (_, h) => (
                  <option key={h} value={h}>
                    {hourLabel(h)}
                  </option>
                ))}
              </Select>
            </SettingRow>
          </>
        )}
      </SettingsCard>
      {pickerOpen && <DefaultTemplateDialog open onOpenChange={setPickerOpen} currentId={currentId} />}
      {profileOpen && <UserProfileDialog open onOpenChange={setProfileOpen} value={s.user_profile} onSave={(v) => change.mutate({ user_profile: v })} />}
    </Page>
  );
}

// -- Storage and Support ---------------------------------------------------------------------------

export function StorageSettings() {
  return (
    <Page>
      <PageHeader title="Storage" />
      <SettingsCard>
        <SettingRow label="Transcripts" description="Diarized conversation text">
          <Chip tone="success">Synced</Chip>
        </SettingRow>
        <SettingRow label="Summaries" description="Notes, insights, and mind maps">
          <Chip tone="success">Synced</Chip>
        </SettingRow>
      </SettingsCard>
      <p className="px-1 text-sm text-muted">Tev doesn't keep your audio. It's deleted as soon as it's transcribed.</p>
      <p className="px-1 text-sm text-muted">Your transcripts, summaries and notes are kept until you delete them.</p>
    </Page>
  );
}

export function SupportSettings() {
  return (
    <Page>
      <PageHeader title="Support" />
      <SettingsCard>
        <SettingRow label="Contact support" description="Questions about your account or device">
          <Button asChild>
            <a href={mailtoLink("Tev support")}>
              <Mail /> Email
            </a>
          </Button>
        </SettingRow>
        <SettingRow label="Share feedback" description="Tell us what to build next">
          <Button asChild>
            <a href={mailtoLink("Tev feedback")}>
              <MessageSquare /> Email
            </a>
          </Button>
        </SettingRow>
        <SettingRow
          label="About Tev Web"
          description="Tev Web lists your meetings, transcripts, and summaries from the same API as the mobile app. Use the sidebar to search or jump home."
        />
      </SettingsCard>
    </Page>
  );
}
