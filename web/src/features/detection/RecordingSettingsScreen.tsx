import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useMemo, useState, type ReactNode } from "react";
import { useAuth } from "../../lib/auth/AuthProvider";
import { Button, Card, Dialog, Page, PageHeader, SegmentedControl, Skeleton, Switch, cn } from "../../components/ui";
import type { UserSettings } from "../../lib/api/readers";
import { serviceCalls } from "../../lib/api/service";
import { isDesktop } from "../../lib/desktop";
import { queryKeys } from "../../lib/query";
import { errorNotice, showNotice } from "../../lib/notices";
import {
  CALL_APP_CATALOG,
  entryChoice,
  entryPatch,
  minutesText,
  MODE_TEXTS,
  needsConfirmation,
  type DetectionMode,
  type SettingsPatch,
} from "./catalog";
import { primeAndSaveMeetingSettings, saveMeetingSettings, useMeeting } from "./store";

const userSettingsKey = queryKeys.userSettings;

const GRACE_CHOICES = [1, 2, 5, 10, 15, 30];
const SILENCE_CHOICES = [
  { value: 0, label: "Never" },
  { value: 5, label: "After 5 minutes" },
  { value: 15, label: "After 15 minutes" },
  { value: 30, label: "After 30 minutes" },
];

const selectClass =
  "h-8 rounded-[var(--radius-control)] border border-line-strong bg-panel px-2 text-sm text-fg transition-colors duration-150 hover:border-faint focus-visible:outline-2 focus-visible:outline-ring disabled:opacity-50";

function Row({ title, text, control, children }: { title: string; text?: ReactNode; control?: ReactNode; children?: ReactNode }) {
  return (
    <div className="flex flex-wrap items-center gap-x-6 gap-y-2 border-b border-line px-4 py-3.5 last:border-b-0">
      <div className="min-w-0 flex-1 basis-64">
        <div className="text-sm font-medium">{title}</div>
        {text && <p className="m-0 mt-0.5 text-[13px] text-muted">{text}</p>}
        {children}
      </div>
      {control}
    </div>
  );
}

function NotesReadySwitch() {
  const { apiClient } = useAuth();
  const api = useMemo(() => serviceCalls(apiClient), [apiClient]);
  const queryClient = useQueryClient();
  const settings = useQuery({ queryKey: userSettingsKey(), queryFn: ({ signal }) => api.account.settings(signal), staleTime: 60_000 });
  const save = useMutation({
    mutationFn: (on: boolean) => api.account.updateSettings({ notes_ready_alerts: on }),
    onMutate: async (on) => {
      await queryClient.cancelQueries({ queryKey: userSettingsKey() });
      const before = queryClient.getQueryData<UserSettings>(userSettingsKey());
      if (before) queryClient.setQueryData(userSettingsKey(), { ...before, notes_ready_alerts: on });
      return { before };
    },
    onError: (error, _on, context) => {
      if (context?.before) queryClient.setQueryData(userSettingsKey(), context.before);
      showNotice({ id: "notes-ready-setting", kind: "error", title: error instanceof Error && error.message ? error.message : "Could not save that setting." });
    },
    onSuccess: (next) => queryClient.setQueryData(userSettingsKey(), next),
  });
  if (settings.isPending) return <Skeleton className="h-5 w-9 rounded-full" />;
  if (settings.isError) {
    return (
      <Button size="sm" variant="secondary" onClick={() => void settings.refetch()}>
        Try again
      </Button>
    );
  }
  return <Switch label="Notify me when notes are ready" checked={settings.data.notes_ready_alerts} onCheckedChange={(on) => save.mutate(on)} />;
}

export function RecordingSettingsScreen() {
  const settings = useMeeting((s) => s.settings);
  const loaded = useMeeting((s) => s.loaded);
  const [confirm, setConfirm] = useState<SettingsPatch | null>(null);
  const [busy, setBusy] = useState(false);

  if (!isDesktop()) {
    return (
      <Page>
        <PageHeader title="Recording" />
        <p className="text-sm text-muted">Recording settings are in the Tev desktop app, which is where calls are recorded.</p>
      </Page>
    );
  }

  const change = (patch: SettingsPatch) => {
    if (needsConfirmation(patch)) {
      setConfirm(patch);
      return;
    }
    saveMeetingSettings(patch).catch(() => showNotice({ id: "meeting-settings", kind: "error", title: "Couldn't save that setting." }));
  };

  const turnOn = () => {
    if (!confirm) return;
    const patch = confirm;
    setBusy(true);
    primeAndSaveMeetingSettings(patch)
      .catch((e) => errorNotice("Couldn't turn on Automatic", e))
      .finally(() => {
        setBusy(false);
        // The question may have been left while this ran; a later one stays.
        setConfirm((c) => (c === patch ? null : c));
      });
  };

  return (
    <Page>
      <PageHeader title="Recording" />
      <Card>
        <Row
          title="When a call starts"
          text={MODE_TEXTS[settings.mode].short}
          control={
            <SegmentedControl<DetectionMode>
              label="When a call starts"
              value={settings.mode}
              onChange={(mode) => mode !== settings.mode && change({ mode })}
              segments={(["off", "ask", "auto"] as const).map((m) => ({ value: m, label: MODE_TEXTS[m].label }))}
            />
          }
        />
        <Row
          title="End of a call"
          text="How long Tev waits after a call app lets go of your microphone before it counts the call as over. Zoom is quicker."
          control={
            <select
              aria-label="End of a call"
              className={selectClass}
              disabled={!loaded}
              value={settings.endGraceMinutes}
              onChange={(e) => change({ endGraceMinutes: Number(e.target.value) })}
            >
              {(GRACE_CHOICES.includes(settings.endGraceMinutes) ? GRACE_CHOICES : [...GRACE_CHOICES, settings.endGraceMinutes].sort((a, b) => a - b)).map((m) => (
                <option key={m} value={m}>
                  {minutesText(m)}
                </option>
              ))}
            </select>
          }
        />
        <Row
          title="Forgotten recordings"
          text="When a recording you started goes silent this long, or runs for two hours, Tev asks if you're still recording and stops a minute later if you don't answer. It is saved as usual."
          control={
            <select
              aria-label="Stop a silent recording"
              className={selectClass}
              disabled={!loaded}
              value={settings.silenceStopMinutes}
              onChange={(e) => change({ silenceStopMinutes: Number(e.target.value) })}
            >
              {SILENCE_CHOICES.map((c) => (
                <option key={c.value} value={c.value}>
                  {c.label}
                </option>
              ))}
              {!SILENCE_CHOICES.some((c) => c.value === settings.silenceStopMinutes) && (
                <option value={settings.silenceStopMinutes}>{`After ${minutesText(settings.silenceStopMinutes)}`}</option>
              )}
            </select>
          }
        />
        <Row title="Notes ready" text="Send a notification when the notes of a recording made on this computer are ready." control={<NotesReadySwitch />} />
      </Card>
      <p className="mx-1 mt-3 text-[13px] text-muted" data-testid="mode-explanation">
        {MODE_TEXTS[settings.mode].explanation}
      </p>

      <h2 className="mx-1 mb-2 mt-7 text-[13px] font-semibold">Apps</h2>
      <Card>
        {CALL_APP_CATALOG.map((entry) => {
          const choice = entryChoice(entry, settings.appOverrides);
          return (
            <Row
              key={entry.key}
              title={entry.label}
              text={choice === "none" ? "Follows the setting above" : undefined}
              control={
                <select
                  aria-label={`${entry.label}: when a call starts`}
                  className={cn(selectClass, "min-w-36")}
                  disabled={!loaded}
                  value={choice}
                  onChange={(e) => {
                    const value = e.target.value;
                    change({ appOverrides: entryPatch(entry, value === "none" ? null : (value as DetectionMode)) });
                  }}
                >
                  <option value="none">Same as above</option>
                  <option value="off">Off</option>
                  <option value="ask">Ask</option>
                  <option value="auto">Automatic</option>
                  {choice === "mixed" && (
                    <option value="mixed" disabled>
                      Custom
                    </option>
                  )}
                </select>
              }
            />
          );
        })}
      </Card>
      <p className="mx-1 mt-4 text-[13px] leading-relaxed text-muted">
        Tev only sees which call apps are using your microphone. It doesn't read window titles, what is said on a call, or anything else on your screen, and it looks only while Tev is
        open. Calls it records are uploaded and transcribed like any other recording, and the audio is then deleted.
      </p>

      <Dialog
        open={confirm !== null}
        onOpenChange={(open) => {
          if (!open) setConfirm(null);
        }}
        title="Take notes on every call automatically?"
        footer={
          <>
            <Button variant="secondary" onClick={() => setConfirm(null)}>
              Cancel
            </Button>
            <Button variant="primary" busy={busy} onClick={turnOn}>
              Turn on Automatic
            </Button>
          </>
        }
      >
        <div className="grid gap-3 text-sm">
          <p className="m-0">
            When a call starts in Zoom, Teams, FaceTime, a web browser or another call app, Tev starts recording it right away. You'll see a note at the top of your screen, a message in
            Tev and a notification. Recording stops when the call ends.
          </p>
          <p className="m-0">Everyone on the call is recorded, so let them know.</p>
        </div>
      </Dialog>
    </Page>
  );
}
