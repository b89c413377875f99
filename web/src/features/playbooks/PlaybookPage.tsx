// "/playbooks/$playbookId": a playbook, how it runs, and what the person can do with it.
import { useQueryClient } from "@tanstack/react-query";
import { Link, useNavigate } from "@tanstack/react-router";
import { ArrowLeft, Bookmark, BookmarkCheck, Copy, Link2, MoreHorizontal, Pencil, Play, Trash2 } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { ApiError } from "../../lib/api/errors";
import type { Playbook } from "../../lib/api/readers";
import { publicWebUrl } from "../../lib/env";
import { Button, Card, Dialog, EmptyState, ErrorState, IconButton, Menu, MenuItem, Page, PageHeader, SkeletonRows } from "../../components/ui";
import { newRunToken } from "../ask/chat";
import { displayToolkit, orList } from "../ask/commands";
import { MeetingPicker } from "../ask/MeetingPicker";
import { useApi } from "../../lib/api/useApi";
import { THEMES, themeName } from "../meeting/files/artifacts";
import { useCatalog } from "../meeting/files/useFiles";
import { Badges } from "./Library";
import { playbookKeys, usePlaybook } from "./queries";
import { howItRuns, isUuid, playbookLink } from "./rules";

const SHARE_NOTE = "Anyone with an Tev account and this link can view and copy it.";

export function NotFoundPlaybook() {
  return (
    <Page>
      <EmptyState
        title="This playbook doesn’t exist or was deleted"
        text="It may have been deleted, or the link may be wrong."
        action={
          <Button asChild>
            <Link to="/playbooks">Back to playbooks</Link>
          </Button>
        }
      />
    </Page>
  );
}

async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export function PlaybookDetails({ p }: { p: Playbook }) {
  // Themes go by the catalog's names, as the editor offers them.
  const catalog = useCatalog(p.skill !== null).data;
  const theme = themeName(p.skillOptions?.theme, catalog?.themes ?? THEMES);
  return (
    <div className="grid gap-5">
      <section>
        <h2 className="m-0 mb-1.5 text-[13px] font-semibold">Prompt</h2>
        <Card className="whitespace-pre-wrap p-3 text-sm">{p.prompt}</Card>
      </section>
      {p.toolkits.length > 0 && (
        <section>
          <h2 className="m-0 mb-1.5 text-[13px] font-semibold">Apps</h2>
          {p.requiresToolkits && <p className="m-0 mb-1 text-[13px] text-muted">Needs one of these apps to run</p>}
          <p className="m-0 text-sm">{p.toolkits.map(displayToolkit).join(", ")}</p>
        </section>
      )}
      <section>
        <h2 className="m-0 mb-1.5 text-[13px] font-semibold">How it runs</h2>
        {howItRuns(p, theme).map((line) => (
          <p key={line} className="m-0 text-sm text-muted">
            {line}
          </p>
        ))}
      </section>
    </div>
  );
}

/** Reads one playbook and shows its loading, not-found and failure states; `children` draws it. */
export function LoadedPlaybook({ playbookId, rows, children }: { playbookId: string; rows: number; children: (p: Playbook) => ReactNode }) {
  const valid = isUuid(playbookId);
  const playbook = usePlaybook(playbookId, valid);
  if (!valid || (playbook.error instanceof ApiError && (playbook.error.status === 400 || playbook.error.status === 404))) return <NotFoundPlaybook />;
  if (playbook.isPending) {
    return (
      <Page>
        <SkeletonRows rows={rows} label="Loading playbook" />
      </Page>
    );
  }
  if (playbook.isError) {
    return (
      <Page>
        <ErrorState title="Could not load this playbook" text={playbook.error.message} onRetry={() => void playbook.refetch()} />
      </Page>
    );
  }
  return <>{children(playbook.data)}</>;
}

export function PlaybookScreen({ playbookId }: { playbookId: string }) {
  return (
    <LoadedPlaybook playbookId={playbookId} rows={6}>
      {(p) => <PlaybookView p={p} />}
    </LoadedPlaybook>
  );
}

function PlaybookView({ p }: { p: Playbook }) {
  const service = useApi();
  const queryClient = useQueryClient();
  const navigate = useNavigate();
  const own = p.source === "own";
  const [picking, setPicking] = useState(false);
  const [saved, setSaved] = useState(p.saved);
  const [duplicating, setDuplicating] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  const key = playbookKeys.detail(p.id);
  const setCached = (changes: Partial<Playbook>) => queryClient.setQueryData<Playbook>(key, (old) => (old ? { ...old, ...changes } : old));

  const run = (meetingId?: string) =>
    void navigate({ to: "/ask", search: { playbook: p.id, ...(meetingId ? { meeting: meetingId } : {}), run: newRunToken() } as never });

  const toggleSave = async () => {
    const next = !saved;
    setSaved(next);
    try {
      await service.playbooks.setSaved(p.id, next);
      setCached({ saved: next });
      void queryClient.invalidateQueries({ queryKey: playbookKeys.lists() });
      toast(next ? "Saved to My playbooks." : "Removed from My playbooks.");
    } catch {
      setSaved(!next);
      toast.error(next ? "Could not save the playbook." : "Could not remove the playbook.");
    }
  };

  const copyLink = async () => {
    let address: string;
    if (own) {
      let token = p.shareToken;
      if (!token) {
        try {
          const share = await service.playbooks.share(p.id);
          token = share.token;
          setCached({ shareToken: share.token, sharedAt: share.sharedAt });
        } catch {
          toast.error("Could not turn on the share link.");
          return;
        }
      }
      if (!token) {
        toast.error("Could not turn on the share link.");
        return;
      }
      address = playbookLink(publicWebUrl(), { token });
    } else address = playbookLink(publicWebUrl(), { id: p.id });
    if (await copyText(address)) toast("Link copied", { description: own ? SHARE_NOTE : undefined });
    else toast("Copy this link", { description: address, duration: 15_000 });
  };

  const stopSharing = async () => {
    try {
      await service.playbooks.unshare(p.id);
      setCached({ shareToken: null, sharedAt: null });
      toast("Link sharing is off. The old link no longer works.");
    } catch {
      toast.error("Could not turn off the share link.");
    }
  };

  const duplicate = async () => {
    setDuplicating(true);
    try {
      const copy = await service.playbooks.duplicate(p.id);
      void queryClient.invalidateQueries({ queryKey: playbookKeys.lists() });
      toast(`Created “${copy.name}” in My playbooks.`);
      void navigate({ to: "/playbooks/$playbookId", params: { playbookId: copy.id } });
    } catch {
      toast.error("Could not duplicate the playbook.");
    } finally {
      setDuplicating(false);
    }
  };

  const remove = async () => {
    setDeleting(true);
    try {
      await service.playbooks.remove(p.id);
      void queryClient.invalidateQueries({ queryKey: playbookKeys.all() });
      toast(`Deleted “${p.name}”.`);
      // The person may have gone elsewhere while the delete ran.
      if (shown.current) void navigate({ to: "/playbooks" });
    } catch {
      toast.error("Could not delete the playbook.");
      setDeleting(false);
    }
  };

  const blocked = !p.isActive
    ? "This playbook is inactive, so it can’t run."
    : p.missingToolkits.length > 0
      ? `Connect ${orList(p.missingToolkits.map(displayToolkit))} to run this playbook.`
      : null;

  return (
    <Page>
      <PageHeader
        before={
          <Link to="/playbooks" className="mb-2 inline-flex items-center gap-1 text-[13px] text-muted no-underline hover:text-fg">
            <ArrowLeft className="size-3.5" aria-hidden="true" /> Playbooks
          </Link>
        }
        title={p.name}
        subtitle={
          <span className="flex flex-wrap items-center gap-2">
            <span className="font-mono">/{p.slug}</span>
            <Badges p={{ ...p, saved }} />
          </span>
        }
      />
      {p.description && <p className="m-0 mb-4 text-sm">{p.description}</p>}
      <div className="mb-6 flex flex-wrap items-center gap-2">
        <Button variant="primary" disabled={blocked !== null} onClick={() => (p.scope === "meeting" ? setPicking(true) : run())}>
          <Play aria-hidden="true" /> Try playbook
        </Button>
        {own ? (
          <Button asChild>
            <Link to="/playbooks/$playbookId/edit" params={{ playbookId: p.id }}>
              <Pencil aria-hidden="true" /> Edit
            </Link>
          </Button>
        ) : (
          <Button onClick={() => void toggleSave()} aria-pressed={saved}>
            {saved ? <BookmarkCheck aria-hidden="true" /> : <Bookmark aria-hidden="true" />}
            {saved ? "Saved" : "Save"}
          </Button>
        )}
        <Button onClick={() => void copyLink()}>
          <Link2 aria-hidden="true" /> Copy link
        </Button>
        <Button onClick={() => void duplicate()} busy={duplicating}>
          {!duplicating && <Copy aria-hidden="true" />}
          {duplicating ? "Duplicating…" : "Duplicate"}
        </Button>
        {own && (
          <Menu label="More actions" trigger={<IconButton label="More actions" icon={<MoreHorizontal />} />}>
            {p.shareToken && <MenuItem onSelect={() => void stopSharing()}>Stop sharing</MenuItem>}
            <MenuItem icon={<Trash2 />} danger onSelect={() => setConfirmDelete(true)}>
              Delete
            </MenuItem>
          </Menu>
        )}
      </div>
      {blocked && (
        <p className="m-0 mb-4 flex flex-wrap items-center gap-2 text-sm text-warning" role="status">
          {blocked}
          {p.isActive && (
            <Link to="/settings/connections" className="text-accent">
              Connect apps
            </Link>
          )}
        </p>
      )}
      {own && p.shareToken && <p className="m-0 mb-4 text-[13px] text-muted">Link sharing is on. {SHARE_NOTE}</p>}
      <PlaybookDetails p={p} />
      <MeetingPicker
        open={picking}
        onOpenChange={setPicking}
        description={p.skill ? `${p.name} makes its file from one meeting. Pick one and it will run in Ask Tev.` : `${p.name} runs on one meeting. Pick one and it will run in Ask Tev.`}
        onPick={(m) => run(m.id)}
      />
      <Dialog
        open={confirmDelete}
        onOpenChange={setConfirmDelete}
        title={`Delete “${p.name}”?`}
        description={`It will be removed from your playbooks and the / menu. This can’t be undone.${p.shareToken ? " Its share link will stop working." : ""}`}
        width="sm"
        footer={
          <>
            <Button variant="ghost" onClick={() => setConfirmDelete(false)}>
              Cancel
            </Button>
            <Button variant="danger" busy={deleting} onClick={() => void remove()}>
              {deleting ? "Deleting…" : "Delete"}
            </Button>
          </>
        }
      />
    </Page>
  );
}
