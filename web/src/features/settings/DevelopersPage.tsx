// Developers: the API address, API keys, setup for AI apps and the data export.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Copy, Download, KeyRound, Plus } from "lucide-react";
import { useEffect, useState } from "react";
import { toast } from "sonner";
import { useNow } from "../../shell/hooks";
import { Button, Dialog, EmptyState, ErrorState, Field, Input, Page, PageHeader, SegmentedControl, SkeletonRows, Spinner } from "../../components/ui";
import { ApiError, errorCode, errorField, messageOr } from "../../lib/api/errors";
import type { ApiKey, DataExport } from "../../lib/api/readers";
import { apiBaseUrl } from "../../lib/env";
import { absentFeatures } from "../../lib/query";
import { SettingRow, SettingsCard, useApi, useFeatureAbsent } from "./controls";
import {
  AI_APPS,
  DEFAULT_SCOPES,
  MAX_API_KEYS,
  SCOPES,
  createKeyErrorText,
  exportLine,
  exportPollInterval,
  keyLine,
  mcpServerUrl,
  orderedScopes,
  setupSnippet,
  snippetKey,
  startExportErrorText,
  validateKeyForm,
  type AiApp,
} from "./developers";
import { settingsKeys } from "./GeneralPages";

/** "Copy" that reads "Copied" for 2 seconds. */
function CopyButton({ text, failure, label = "Copy" }: { text: string; failure: string; label?: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2_000);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <Button
      size="sm"
      onClick={async () => {
        try {
          await navigator.clipboard.writeText(text);
          setCopied(true);
        } catch {
          toast.error(failure, { id: "copy" });
        }
      }}
    >
      <Copy /> {copied ? "Copied" : label}
    </Button>
  );
}

function Snippet({ text }: { text: string }) {
  return <pre className="m-0 overflow-auto rounded-[8px] border border-line bg-sunken p-3 font-mono text-[12.5px] leading-snug whitespace-pre">{text}</pre>;
}

/** The setup of one AI app; `newKey` is the key just made, kept only in the dialog that shows it. */
function AiAppSetup({ newKey }: { newKey: string | null }) {
  const [app, setApp] = useState<AiApp>("cursor");
  const server = mcpServerUrl(apiBaseUrl());
  if (server === "") return <p className="m-0 text-sm text-muted">The API address isn’t configured, so there is nothing to connect to.</p>;
  const key = snippetKey(newKey);
  const chosen = AI_APPS.find((a) => a.value === app)!;
  const text = setupSnippet(app, server, key);
  return (
    <div className="grid gap-2">
      <div>
        <SegmentedControl label="AI app" value={app} onChange={setApp} segments={AI_APPS.map((a) => ({ value: a.value, label: a.label }))} />
      </div>
      <div className="flex items-center gap-2">
        <span className="flex-1 text-[13px] text-muted">{chosen.where}</span>
        <CopyButton text={text} failure="Could not copy. Select the text and copy it." />
      </div>
      <Snippet text={text} />
      {key !== newKey && <p className="m-0 text-xs text-muted">Replace &lt;your key&gt; with one of your API keys.</p>}
    </div>
  );
}

function CreateKeyDialog({ open, onOpenChange, onCreated }: { open: boolean; onOpenChange: (o: boolean) => void; onCreated: (k: ApiKey) => void }) {
  const api = useApi();
  const [name, setName] = useState("");
  const [scopes, setScopes] = useState<string[]>(DEFAULT_SCOPES);
  const [tried, setTried] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  // The secret lives only here: never in the cache, the address or a log. Closing forgets it.
  const [created, setCreated] = useState<{ key: string | null; name: string } | null>(null);
  const errors = tried ? validateKeyForm(name, scopes) : {};
  const create = useMutation({
    mutationFn: () => api.account.createApiKey(name, orderedScopes(scopes)),
    // The mutation's own record of the answer goes at once: the secret stays in this state only.
    gcTime: 0,
    onSuccess: (answer) => {
      onCreated(answer.apiKey);
      setCreated({ key: answer.key, name: answer.apiKey.name });
      queueMicrotask(() => create.reset());
    },
    onError: (e) => {
      if (e instanceof ApiError && e.status === 503) absentFeatures.add("api-keys");
      setFailure(createKeyErrorText(e));
    },
  });
  const close = () => {
    setCreated(null);
    onOpenChange(false);
  };
  if (created) {
    return (
      <Dialog
        open={open}
        onOpenChange={(o) => !o && close()}
        width="lg"
        // A click outside must not lose the key before it is copied.
        closeOnOutsideClick={false}
        title="Copy your new key"
        description={`“${created.name}” is ready. This is the only time the key is shown.`}
        footer={
          <Button variant="primary" onClick={close}>
            Done
          </Button>
        }
      >
        <div className="grid gap-3">
          <Field label="Your new API key">
            {({ id }) => (
              <div className="flex gap-2">
                <Input id={id} readOnly value={created.key ?? ""} className="font-mono text-[13px]" onFocus={(e) => e.target.select()} />
                <CopyButton text={created.key ?? ""} failure="Could not copy. Select the key and copy it." />
              </div>
            )}
          </Field>
          <p className="m-0 text-[13px] text-muted">
            Store it somewhere safe, like a password manager. Anyone with this key can read what it allows. If it is lost or leaked, revoke it and
            make a new one.
          </p>
          <h3 className="m-0 text-[13px] font-semibold">Connect an app</h3>
          <AiAppSetup newKey={created.key} />
        </div>
      </Dialog>
    );
  }
  const submit = () => {
    setTried(true);
    setFailure(null);
    if (Object.keys(validateKeyForm(name, scopes)).length > 0) return;
    create.mutate();
  };
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title="Create an API key"
      description="A key lets another app, like Cursor or Claude, use your Tev notes. Name it after where it will live."
      footer={
        <>
          <Button onClick={() => onOpenChange(false)}>Cancel</Button>
          <Button variant="primary" busy={create.isPending} onClick={submit}>
            {create.isPending ? "Creating…" : "Create key"}
          </Button>
        </>
      }
    >
      <form
        className="grid gap-4"
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <Field label="Name" error={errors.name}>
          {({ id, describedBy }) => (
            <Input
              id={id}
              autoFocus
              maxLength={80}
              placeholder="e.g. Cursor on my laptop"
              aria-describedby={describedBy}
              aria-invalid={errors.name ? true : undefined}
              value={name}
              onChange={(e) => setName(e.target.value)}
            />
          )}
        </Field>
        <fieldset className="m-0 grid gap-2 border-0 p-0">
          <legend className="mb-1.5 text-[13px] font-medium">What it can do</legend>
          {SCOPES.map((s) => (
            <label key={s.value} className="flex items-start gap-2 text-sm">
              <input
                type="checkbox"
                className="mt-0.5 size-4 accent-[var(--accent)]"
                checked={scopes.includes(s.value)}
                onChange={() => setScopes((list) => (list.includes(s.value) ? list.filter((x) => x !== s.value) : [...list, s.value]))}
              />
              <span>
                {s.label}
                <span className="block text-xs text-muted">{s.hint}</span>
              </span>
            </label>
          ))}
          {errors.scopes && (
            <p role="alert" className="m-0 text-xs text-danger">
              {errors.scopes}
            </p>
          )}
        </fieldset>
        {failure && (
          <p role="alert" className="m-0 text-[13px] text-danger">
            {failure}
          </p>
        )}
      </form>
    </Dialog>
  );
}

function RevokeDialog({ apiKey, onOpenChange }: { apiKey: ApiKey | null; onOpenChange: (o: boolean) => void }) {
  const api = useApi();
  const qc = useQueryClient();
  const revoke = useMutation({
    mutationFn: async (k: ApiKey) => {
      try {
        await api.account.removeApiKey(k.id);
      } catch (e) {
        if (e instanceof ApiError && e.status === 404) return; // already gone counts as done
        throw e;
      }
    },
    onMutate: (k) => {
      const before = qc.getQueryData<ApiKey[]>(settingsKeys.apiKeys);
      qc.setQueryData<ApiKey[]>(settingsKeys.apiKeys, (list) => list?.filter((x) => x.id !== k.id));
      onOpenChange(false);
      return { before };
    },
    onError: (e, _k, context) => {
      if (context?.before) qc.setQueryData(settingsKeys.apiKeys, context.before);
      toast.error(messageOr(e, "Could not revoke the key."), { id: "revoke-key" });
    },
  });
  return (
    <Dialog
      open={apiKey !== null}
      onOpenChange={onOpenChange}
      width="sm"
      title="Revoke this key?"
      description={apiKey ? `Apps using “${apiKey.name}” stop working straight away. This can’t be undone.` : undefined}
      footer={
        <>
          <Button onClick={() => onOpenChange(false)}>Cancel</Button>
          <Button variant="danger" onClick={() => apiKey && revoke.mutate(apiKey)}>
            Revoke key
          </Button>
        </>
      }
    />
  );
}

function ApiKeysSection() {
  const api = useApi();
  const qc = useQueryClient();
  const now = useNow();
  const keys = useQuery({ queryKey: settingsKeys.apiKeys, queryFn: ({ signal }) => api.account.apiKeys(signal) });
  const [creating, setCreating] = useState(false);
  const [revoking, setRevoking] = useState<ApiKey | null>(null);
  const full = (keys.data?.length ?? 0) >= MAX_API_KEYS;
  return (
    <SettingsCard title="API keys">
      {keys.isPending ? (
        <div aria-label="Loading API keys">
          <SkeletonRows rows={2} label="Loading API keys" />
        </div>
      ) : keys.isError ? (
        <ErrorState compact title="Could not load your API keys." onRetry={() => void keys.refetch()} />
      ) : keys.data.length === 0 ? (
        <EmptyState icon={<KeyRound />} title="No API keys yet" text="Make one to let Cursor, Claude or your own code use your Tev notes." className="py-6" />
      ) : (
        <ul aria-label="API keys" className="m-0 list-none divide-y divide-line p-0">
          {keys.data.map((k) => (
            <li key={k.id}>
              <SettingRow label={k.name} description={keyLine(k, now)}>
                <Button size="sm" variant="ghost" onClick={() => setRevoking(k)} aria-label={`Revoke ${k.name}`}>
                  Revoke
                </Button>
              </SettingRow>
            </li>
          ))}
        </ul>
      )}
      <div className="flex flex-wrap items-center gap-3 px-4 py-3">
        <p className="m-0 min-w-0 flex-1 text-[13px] text-muted">
          {full
            ? "You have 10 keys, the most an account can hold. Revoke one to make another."
            : "A key can read what you allow and nothing else. Revoke it any time."}
        </p>
        <Button variant="primary" disabled={full || !keys.isSuccess} onClick={() => setCreating(true)}>
          <Plus /> Create key
        </Button>
      </div>
      {creating && (
        <CreateKeyDialog
          open
          onOpenChange={setCreating}
          onCreated={(k) => qc.setQueryData<ApiKey[]>(settingsKeys.apiKeys, (list) => [...(list ?? []), k])}
        />
      )}
      <RevokeDialog apiKey={revoking} onOpenChange={(o) => !o && setRevoking(null)} />
    </SettingsCard>
  );
}

function ExportSection() {
  const api = useApi();
  const qc = useQueryClient();
  const now = useNow();
  const [message, setMessage] = useState<string | null>(null);
  const current = useQuery({
    queryKey: settingsKeys.dataExport,
    queryFn: ({ signal }) => api.account.currentExport(signal),
    refetchInterval: (q) => exportPollInterval(q.state.data),
    retry: false,
  });
  const start = useMutation({
    mutationFn: () => api.account.startExport(),
    onMutate: () => setMessage(null),
    onSuccess: (e) => qc.setQueryData(settingsKeys.dataExport, e),
    onError: async (e) => {
      if (errorCode(e) === "export_in_progress") {
        const id = errorField(e, "export_id");
        const running = typeof id === "string" ? await api.account.exportStatus(id).catch(() => null) : null;
        if (running) qc.setQueryData(settingsKeys.dataExport, running);
        else void current.refetch();
        return;
      }
      setMessage(startExportErrorText(e));
    },
  });
  const download = useMutation({
    mutationFn: async (e: DataExport) => {
      try {
        return { fresh: await api.account.exportStatus(e.id), gone: false };
      } catch (error) {
        if (error instanceof ApiError && error.status === 404) return { fresh: null, gone: true };
        throw error;
      }
    },
    onMutate: () => setMessage(null),
    onSuccess: ({ fresh, gone }) => {
      if (gone || !fresh) return setMessage("The export is no longer available.");
      qc.setQueryData(settingsKeys.dataExport, fresh);
      if (fresh.status === "expired") return setMessage("This export has expired. Start a new one.");
      if (fresh.status !== "ready" || !fresh.download_url) return setMessage("The export isn’t ready to download.");
      window.open(fresh.download_url, "_blank", "noopener,noreferrer");
    },
    onError: () => setMessage("Could not download the export."),
  });
  const e = current.data ?? null;
  const preparing = e?.status === "queued" || e?.status === "running";
  let actions;
  if (current.isPending) actions = <Spinner />;
  else if (preparing)
    actions = (
      <Button disabled>
        <Spinner /> Preparing…
      </Button>
    );
  else if (e?.status === "ready")
    actions = (
      <>
        <Button busy={download.isPending} onClick={() => download.mutate(e)}>
          <Download /> {download.isPending ? "Opening…" : "Download"}
        </Button>
        <Button busy={start.isPending} onClick={() => start.mutate()}>
          Export again
        </Button>
      </>
    );
  else
    actions = (
      <Button busy={start.isPending} onClick={() => start.mutate()}>
        {e === null ? "Export data" : e.status === "failed" ? "Try again" : "Export again"}
      </Button>
    );
  return (
    <SettingsCard title="Export your data">
      <SettingRow
        label="Export all your data"
        description={
          <>
            {current.isError ? "Could not check for an export. Try again." : exportLine(e, now)}
            {message && (
              <span role="alert" className="mt-1 block text-danger">
                {message}
              </span>
            )}
          </>
        }
      >
        {current.isError ? <Button onClick={() => void current.refetch()}>Try again</Button> : actions}
      </SettingRow>
    </SettingsCard>
  );
}

export function DevelopersSettings() {
  const keysAbsent = useFeatureAbsent("api-keys");
  const exportAbsent = useFeatureAbsent("data-export");
  const base = apiBaseUrl();
  const server = mcpServerUrl(base);
  return (
    <Page>
      <PageHeader title="Developers" />
      <SettingsCard>
        <SettingRow label="API base URL" description={base === "" ? "Not configured" : <span className="font-mono text-[12.5px]">{base}</span>} />
      </SettingsCard>
      {!keysAbsent && <ApiKeysSection />}
      {!keysAbsent && (
        <SettingsCard title="Connect AI apps">
          <SettingRow
            label="Tev MCP server"
            description={server === "" ? "The API address isn’t configured." : <span className="font-mono text-[12.5px]">{server}</span>}
          >
            {server !== "" && <CopyButton text={server} failure="Could not copy. Select the address and copy it." />}
          </SettingRow>
          <div className="px-4 py-3">
            <AiAppSetup newKey={null} />
          </div>
          <SettingRow label="Claude.ai and ChatGPT" description="These connect by signing in rather than with a key. Coming later." />
        </SettingsCard>
      )}
      {!exportAbsent && <ExportSection />}
    </Page>
  );
}
