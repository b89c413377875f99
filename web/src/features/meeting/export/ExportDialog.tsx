// "Export meeting": sends the meeting's summary or action items to a connected app.
import { useMutation, useQuery } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import { ArrowLeft, ExternalLink, Search } from "lucide-react";
import { useState } from "react";
import { Button, Dialog, Input, Skeleton, cn } from "../../../components/ui";
import { ApiError } from "../../../lib/api/errors";
import { useApi } from "../../../lib/api/useApi";
import { openExternal } from "../../../lib/links";
import { queryKeys } from "../../../lib/query";
import { useDebounced } from "../../../shell/hooks";
import { actionItemsOutcome, EXPORT_APPS, exportChoices, exportOptions, summaryOutcome, type ExportApp, type ExportOutcome } from "./exportTargets";

function Destinations({ app, chosen, onChoose }: { app: ExportApp; chosen: string | null; onChoose(id: string | null): void }) {
  const api = useApi();
  const [typed, setTyped] = useState("");
  const q = useDebounced(typed.trim(), 250);
  const info = EXPORT_APPS[app];
  const options = useQuery({
    queryKey: ["integrations", "options", app, info.kind, q],
    queryFn: ({ signal }) => api.integrations.options(app, info.kind, q, signal),
    staleTime: 60_000,
  });
  let list;
  if (options.isPending) list = <p className="m-0 px-2 py-1.5 text-[13px] text-muted">Loading…</p>;
  else if (options.isError) list = <p className="m-0 px-2 py-1.5 text-[13px] text-danger">Could not load destinations</p>;
  else if (options.data.length === 0) list = <p className="m-0 px-2 py-1.5 text-[13px] text-muted">No destinations found</p>;
  else
    list = options.data.map((o) => (
      <button
        key={o.id}
        type="button"
        role="option"
        aria-selected={chosen === o.id}
        onClick={() => onChoose(chosen === o.id ? null : o.id)}
        className="flex h-8 w-full items-center rounded-md px-2 text-left text-sm hover:bg-hover focus-visible:outline-2 focus-visible:outline-ring aria-selected:bg-accent-soft aria-selected:text-fg"
      >
        <span className="truncate">{o.label}</span>
      </button>
    ));
  return (
    <div className="grid gap-2">
      <p className="m-0 text-[13px] font-medium">
        Destination in {info.name}
        {info.required ? "" : " (optional)"}
      </p>
      <Input leading={<Search />} aria-label="Search…" placeholder="Search…" value={typed} onChange={(e) => setTyped(e.target.value)} />
      <div role="listbox" aria-label={`Destination in ${info.name}`} className="grid max-h-56 gap-0.5 overflow-auto rounded-md border border-line p-1">
        {list}
      </div>
    </div>
  );
}

export function ExportDialog({ meetingId, open, onOpenChange }: { meetingId: string; open: boolean; onOpenChange(open: boolean): void }) {
  const api = useApi();
  const [app, setApp] = useState<ExportApp | null>(null);
  const [destination, setDestination] = useState<string | null>(null);
  const [outcome, setOutcome] = useState<ExportOutcome | null>(null);
  const integrations = useQuery({ queryKey: queryKeys.integrations(), queryFn: ({ signal }) => api.integrations.list(signal), enabled: open, staleTime: 30_000 });
  const send = useMutation({
    mutationFn: async (target: ExportApp) => {
      const options = exportOptions(target, destination);
      if (EXPORT_APPS[target].group === "Summary") return summaryOutcome(target, await api.integrations.exportSummary(meetingId, target, options));
      return actionItemsOutcome(target, await api.integrations.exportActionItems(meetingId, target, options));
    },
  });
  const reset = () => {
    setApp(null);
    setDestination(null);
    setOutcome(null);
    send.reset();
  };
  const close = (next: boolean) => {
    if (!next) reset();
    onOpenChange(next);
  };
  // Every screen offers it; closing starts the dialog over.
  const done = (
    <Button variant={outcome?.ok ? "primary" : "secondary"} onClick={() => close(false)}>
      Done
    </Button>
  );
  const failure = send.isError ? (send.error instanceof ApiError && send.error.message.trim() !== "" ? send.error.message : "Export failed") : null;

  let body;
  let footer;
  if (outcome?.ok) {
    body = (
      <div role="status" className="grid gap-2 text-sm">
        <p className="m-0">{outcome.text}</p>
        {outcome.link && (
          <Button variant="link" className="justify-self-start" onClick={() => openExternal(outcome.link!.href)}>
            <ExternalLink />
            {outcome.link.label}
          </Button>
        )}
      </div>
    );
    footer = done;
  } else if (app) {
    const needsDestination = EXPORT_APPS[app].required && destination === null;
    body = (
      <div className="grid gap-3">
        <Destinations app={app} chosen={destination} onChoose={setDestination} />
        {(failure || (outcome && !outcome.ok)) && (
          <p role="alert" className="m-0 text-[13px] text-danger">
            {failure ?? outcome?.text}
          </p>
        )}
      </div>
    );
    footer = (
      <>
        <Button
          variant="ghost"
          disabled={send.isPending}
          onClick={() => {
            setApp(null);
            setDestination(null);
            setOutcome(null);
            send.reset();
          }}
        >
          <ArrowLeft />
          Back
        </Button>
        <span className="flex-1" />
        {done}
        <Button
          variant="primary"
          busy={send.isPending}
          disabled={send.isPending || needsDestination}
          // Told to this dialog only while it stays open: an export that answers after Done
          // does not bring its result back into a dialog that has started over.
          onClick={() => send.mutate(app, { onSuccess: setOutcome })}
        >
          {send.isPending ? "Exporting…" : "Export"}
        </Button>
      </>
    );
  } else if (integrations.isPending) {
    body = <Skeleton className="h-24" />;
    footer = done;
  } else {
    footer = done;
    const groups = exportChoices(integrations.data ?? []);
    body =
      groups.length === 0 ? (
        <p className="m-0 text-sm text-muted">
          No export destinations connected yet. Connect apps in{" "}
          <Link to="/settings/integrations" onClick={() => close(false)} className="text-accent underline-offset-2 hover:underline">
            Integrations settings
          </Link>
          .
        </p>
      ) : (
        <div className="grid gap-4">
          {groups.map((g) => (
            <div key={g.group} role="group" aria-label={g.group} className="grid gap-1">
              <p className="m-0 text-xs font-medium text-muted">{g.group}</p>
              <div className="grid grid-cols-2 gap-2">
                {g.apps.map((a) => (
                  <button
                    key={a}
                    type="button"
                    onClick={() => setApp(a)}
                    className={cn(
                      "flex h-10 items-center rounded-[var(--radius-control)] border border-line bg-panel px-3 text-left text-sm transition-colors duration-150 hover:bg-hover focus-visible:outline-2 focus-visible:outline-ring",
                    )}
                  >
                    {EXPORT_APPS[a].name}
                  </button>
                ))}
              </div>
            </div>
          ))}
        </div>
      );
  }

  return (
    <Dialog open={open} onOpenChange={close} title="Export meeting" description="Send this meeting's summary or action items to a connected app." footer={footer}>
      {body}
    </Dialog>
  );
}
