// Connections to outside services: connect through the provider's page, disconnect, and the two
// switches of a connected calendar.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Link2 } from "lucide-react";
import { useState } from "react";
import { toast } from "sonner";
import { useSettings } from "../../shell/settings";
import { Button, Chip, EmptyState, ErrorState, Page, PageHeader, SkeletonRows, Switch } from "../../components/ui";
import { messageOr } from "../../lib/api/errors";
import { TOOLKIT_NAMES, type Integration, type Toolkit } from "../../lib/api/readers";
import { isDesktop } from "../../lib/desktop";
import { setPendingConnectionId } from "../../lib/storage";
import { SettingRow, SettingsCard, useApi } from "./controls";
import { CONNECTION_TEXTS, connectionRedirect, connectionSections } from "./options";
import { settingsKeys } from "./GeneralPages";

const CALENDARS: Toolkit[] = ["google_calendar", "outlook_calendar"];

function CalendarSwitches({ toolkit }: { toolkit: Toolkit }) {
  const { settings, setSetting } = useSettings();
  const entry = settings.calendarSync[toolkit] ?? { sync: false, notify: true };
  const set = (patch: Partial<typeof entry>) => setSetting("calendarSync", { ...settings.calendarSync, [toolkit]: { ...entry, ...patch } });
  return (
    <div className="flex flex-wrap gap-x-6 gap-y-2 px-4 pb-3 pl-8 text-[13px]">
      <label className="flex items-center gap-2">
        <Switch label="Sync this calendar" checked={entry.sync} onCheckedChange={(v) => set({ sync: v })} />
        Sync this calendar
      </label>
      <label className="flex items-center gap-2">
        <Switch label="Notify for this calendar" checked={entry.notify} onCheckedChange={(v) => set({ notify: v })} />
        Notify for this calendar
      </label>
    </div>
  );
}

function ConnectionRow({ integration }: { integration: Integration }) {
  const api = useApi();
  const qc = useQueryClient();
  const [error, setError] = useState<string | null>(null);
  const name = TOOLKIT_NAMES[integration.toolkit];
  const connected = integration.status === "connected";
  const connect = useMutation({
    mutationFn: () => api.integrations.connect(integration.toolkit, isDesktop()),
    onSuccess: (answer) => {
      // The window leaves the app for the provider's page: only over https.
      const target = connectionRedirect(answer.redirect_url);
      if (target === null) {
        setError("Could not start the connection");
        return;
      }
      if (answer.connection_id) setPendingConnectionId(answer.connection_id);
      window.location.assign(target);
    },
    onError: (e) => setError(messageOr(e, "Could not start the connection")),
  });
  const disconnect = useMutation({
    mutationFn: () => api.integrations.disconnect(integration.toolkit),
    onSuccess: () => {
      qc.setQueryData<Integration[]>(settingsKeys.integrations, (list) =>
        list?.map((i) => (i.toolkit === integration.toolkit ? { ...i, status: "disconnected", connected_at: null, connected_account_id: null } : i)),
      );
      void qc.invalidateQueries({ queryKey: settingsKeys.integrations });
    },
    onError: (e) => {
      const text = messageOr(e, "Could not disconnect");
      setError(text);
      toast.error(text, { id: `disconnect-${integration.toolkit}` });
    },
  });
  return (
    <div>
      <SettingRow
        label={
          <span className="flex items-center gap-2">
            {name}
            {connected && <Chip tone="success">Connected</Chip>}
          </span>
        }
        description={
          <>
            {CONNECTION_TEXTS[integration.toolkit]}
            {error && (
              <span role="alert" className="mt-1 block text-danger">
                {error}
              </span>
            )}
          </>
        }
      >
        {connected ? (
          <Button busy={disconnect.isPending} onClick={() => (setError(null), disconnect.mutate())} aria-label={`Disconnect ${name}`}>
            Disconnect
          </Button>
        ) : (
          <Button variant="primary" busy={connect.isPending} onClick={() => (setError(null), connect.mutate())} aria-label={`Connect ${name}`}>
            Connect
          </Button>
        )}
      </SettingRow>
      {connected && CALENDARS.includes(integration.toolkit) && <CalendarSwitches toolkit={integration.toolkit} />}
    </div>
  );
}

export function ConnectionsSettings() {
  const api = useApi();
  const list = useQuery({ queryKey: settingsKeys.integrations, queryFn: ({ signal }) => api.integrations.list(signal), staleTime: 30_000 });
  let body;
  if (list.isPending) body = <SkeletonRows rows={5} label="Loading connections" />;
  else if (list.isError) body = <ErrorState title={messageOr(list.error, "Could not load connections")} onRetry={() => void list.refetch()} />;
  else if (list.data.length === 0) body = <EmptyState icon={<Link2 />} title="No apps to connect" text="Connections show up here once they are offered." />;
  else
    body = connectionSections(list.data).map((section) => (
      <SettingsCard key={section.label} title={section.label}>
        {section.rows.map((i) => (
          <ConnectionRow key={i.toolkit} integration={i} />
        ))}
      </SettingsCard>
    ));
  return (
    <Page>
      <PageHeader title="Connections" />
      {body}
    </Page>
  );
}
