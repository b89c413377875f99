// The dialogs that create, edit, move and delete folders. Any screen opens one through
// `openFolderDialog`; the shell shows it.
import { useRouter } from "@tanstack/react-router";
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { useStore } from "../../shell/hooks";
import { Plus } from "lucide-react";
import { Button, Dialog, Field, Input, MenuItem, Textarea } from "../../components/ui";
import { ApiError } from "../../lib/api/errors";
import type { Folder } from "../../lib/api/readers";
import { createStore } from "../../lib/storage";
import { FolderPicker } from "./FolderPicker";
import { isConflict, useCreateFolder, useDeleteFolder, useUpdateFolder } from "./mutations";
import { useFolders } from "./queries";
import { blockedTargets, canHaveSubfolders, deleteText, folderPath, parentOf, type FolderNode } from "./tree";

/** The folder's own actions, the same in the folder screen's menu and the sidebar row's. */
export function FolderActionItems({ node }: { node: FolderNode }) {
  const id = node.folder.id;
  return (
    <>
      {canHaveSubfolders(node) && (
        <MenuItem icon={<Plus />} onSelect={() => openFolderDialog({ kind: "create", parentId: id })}>
          New subfolder
        </MenuItem>
      )}
      <MenuItem onSelect={() => openFolderDialog({ kind: "edit", id })}>Edit</MenuItem>
      <MenuItem onSelect={() => openFolderDialog({ kind: "move", id })}>Move to…</MenuItem>
      <MenuItem danger onSelect={() => openFolderDialog({ kind: "delete", id })}>
        Delete
      </MenuItem>
    </>
  );
}

export type FolderDialogState =
  | { kind: "create"; parentId: string | null }
  | { kind: "edit"; id: string }
  | { kind: "move"; id: string }
  | { kind: "delete"; id: string };

const dialogStore = createStore<FolderDialogState | null>(
  () => null,
  () => {},
);

export function openFolderDialog(state: FolderDialogState) {
  dialogStore.set(state);
}

/** Closes the dialog that shows `state`, and never one opened after it. */
function closeDialog(state: FolderDialogState) {
  if (dialogStore.get() === state) dialogStore.set(null);
}

export function FolderDialogs() {
  const state = useStore(dialogStore);
  if (!state) return null;
  if (state.kind === "create") return <EditDialog key={`c-${state.parentId}`} state={state} parentId={state.parentId} />;
  if (state.kind === "edit") return <EditDialog key={`e-${state.id}`} state={state} id={state.id} />;
  if (state.kind === "move") return <MoveDialog key={state.id} state={state} id={state.id} />;
  return <DeleteDialog key={state.id} state={state} id={state.id} />;
}

const NAME_MAX = 100;
const DESCRIPTION_MAX = 500;
const GONE = "This folder has been deleted, so it can’t be changed.";

const isGone = (e: unknown) => e instanceof ApiError && e.status === 404;

/**
 * Where a dialog tells a refusal: beside what was typed while it shows, as a notice once the
 * person has left it (a dialog can always be left, even while its request is out).
 */
function useTell(setError: (text: string) => void) {
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  return {
    shown,
    tell: (text: string) => (shown.current ? setError(text) : toast.error(text)),
  };
}

function EditDialog({ state, id, parentId = null }: { state: FolderDialogState; id?: string; parentId?: string | null }) {
  const folders = useFolders();
  const { tree } = folders;
  // A new folder whose fields changed while it was being created stays open as its edit.
  const [folderId, setFolderId] = useState(id);
  const node = folderId ? tree.byId.get(folderId) : undefined;
  const [name, setName] = useState(node?.folder.name ?? "");
  const [description, setDescription] = useState(node?.folder.description ?? "");
  // What the service holds since this dialog's last save (the tree follows once read again).
  const [saved, setSaved] = useState<{ name: string; description: string } | null>(null);
  const [refusedAsGone, setRefusedAsGone] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { shown, tell } = useTell(setError);
  const typed = useRef({ name, description });
  typed.current = { name, description };
  const create = useCreateFolder();
  const update = useUpdateFolder();
  const close = () => closeDialog(state);
  const editing = folderId !== undefined;
  // An edit never creates: a folder deleted elsewhere is said to be gone.
  const gone = editing && (refusedAsGone || (folders.isSuccess && !node));
  const base = saved ?? { name: node?.folder.name ?? "", description: (node?.folder.description ?? "").trim() };
  const changed = editing && (name.trim() !== base.name || description.trim() !== base.description);
  const canSave = name.trim() !== "" && (!editing || changed) && !gone;
  const busy = create.isPending || update.isPending;

  const save = async () => {
    if (!canSave || busy) return;
    setError(null);
    const sent = { name, description };
    try {
      let folder: Folder;
      if (folderId !== undefined) {
        const changes: { id: string; name?: string; description?: string | null } = { id: folderId };
        if (name.trim() !== base.name) changes.name = name;
        if (description.trim() !== base.description) changes.description = description.trim() === "" ? null : description;
        folder = await update.mutateAsync(changes);
      } else {
        folder = await create.mutateAsync({ name, parent_id: parentId, description });
      }
      if (!shown.current) return;
      // Text typed while the save was out stays, ready to be saved in turn.
      if (typed.current.name === sent.name && typed.current.description === sent.description) {
        close();
        return;
      }
      setFolderId(folder.id);
      setSaved({ name: folder.name, description: (folder.description ?? "").trim() });
    } catch (e) {
      if (isGone(e) && editing) {
        setRefusedAsGone(true);
        tell(GONE);
      } else {
        tell(isConflict(e) ? "A folder with that name already exists here." : editing ? "Could not rename the folder." : "Could not create the folder.");
      }
    }
  };

  return (
    // Escape, Cancel and Close always leave it; a save still out ends on its own (a refusal then
    // shows as a notice).
    <Dialog
      open
      onOpenChange={(o) => !o && close()}
      title={editing ? "Edit folder" : "New folder"}
      description={editing ? undefined : parentId ? `Inside ${folderPath(tree, parentId)}` : "At the top level"}
      footer={
        <>
          <Button onClick={close}>Cancel</Button>
          <Button variant="primary" disabled={!canSave} busy={busy} onClick={() => void save()}>
            {editing ? "Save" : "Create"}
          </Button>
        </>
      }
    >
      <form
        className="grid gap-4"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <Field label="Name">
          {({ id: fid }) => <Input id={fid} autoFocus value={name} maxLength={NAME_MAX} onChange={(e) => setName(e.target.value)} />}
        </Field>
        <Field label="Description" note="(optional)" help="Tev uses this to file new notes into this folder automatically. Say what belongs here.">
          {({ id: fid, describedBy }) => (
            <Textarea
              id={fid}
              aria-describedby={describedBy}
              value={description}
              maxLength={DESCRIPTION_MAX}
              placeholder="e.g. Weekly check-ins with my design team"
              onChange={(e) => setDescription(e.target.value)}
            />
          )}
        </Field>
        {(error || gone) && (
          <p role="alert" className="m-0 text-sm text-danger">
            {gone ? GONE : error}
          </p>
        )}
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}

function MoveDialog({ state, id }: { state: FolderDialogState; id: string }) {
  const folders = useFolders();
  const { tree } = folders;
  const node = tree.byId.get(id);
  const current = node ? (parentOf(tree, id)?.folder.id ?? null) : null;
  const [target, setTarget] = useState<string | null>(current);
  const [error, setError] = useState<string | null>(null);
  const { tell } = useTell(setError);
  const update = useUpdateFolder();
  const close = () => closeDialog(state);
  const gone = folders.isSuccess && !node;
  useEffect(() => {
    if (!gone) return;
    toast.error(GONE);
    closeDialog(state);
  }, [gone, state]);
  if (!node) return null;
  const blocked = blockedTargets(tree, node);
  const move = async () => {
    setError(null);
    try {
      await update.mutateAsync({ id, parent_id: target });
      close();
    } catch (e) {
      // A folder deleted elsewhere closes the dialog, with its own notice.
      if (isGone(e)) return;
      tell(isConflict(e) ? "A folder with that name already exists in the destination." : "Could not move the folder.");
    }
  };
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && close()}
      title={`Move “${node.folder.name}”`}
      description="Choose where this folder should live."
      footer={
        <>
          <Button onClick={close}>Cancel</Button>
          <Button variant="primary" disabled={target === current} busy={update.isPending} onClick={() => void move()}>
            Move
          </Button>
        </>
      }
    >
      <FolderPicker tree={tree} rootLabel="Top level" currentId={target} blocked={blocked} onChoose={setTarget} />
      {error && (
        <p role="alert" className="mt-3 mb-0 text-sm text-danger">
          {error}
        </p>
      )}
    </Dialog>
  );
}

function DeleteDialog({ state, id }: { state: FolderDialogState; id: string }) {
  const { tree } = useFolders();
  const node = tree.byId.get(id);
  const router = useRouter();
  const remove = useDeleteFolder();
  const [error, setError] = useState<string | null>(null);
  const { tell } = useTell(setError);
  const close = () => closeDialog(state);
  useEffect(() => {
    if (!node && !remove.isPending && !remove.isSuccess) closeDialog(state);
  }, [node, remove.isPending, remove.isSuccess, state]);
  if (!node) return null;
  const parent = parentOf(tree, id);
  const del = async () => {
    setError(null);
    try {
      await remove.mutateAsync(id);
      close();
      // Leave the deleted folder's page for its parent, or all meetings.
      const here = router.state.location.pathname;
      if (here === `/folders/${encodeURIComponent(id)}`) {
        if (parent) void router.navigate({ to: "/folders/$folderId", params: { folderId: parent.folder.id }, replace: true });
        else void router.navigate({ to: "/folders/meetings", replace: true });
      }
    } catch (e) {
      tell(isConflict(e) ? "A subfolder would clash with a folder of the same name in the destination. Rename one and try again." : "Could not delete the folder.");
    }
  };
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && close()}
      title={`Delete “${node.folder.name}”?`}
      description={deleteText(tree, node)}
      width="sm"
      footer={
        <>
          <Button onClick={close}>Cancel</Button>
          <Button variant="danger" busy={remove.isPending} onClick={() => void del()}>
            Delete folder
          </Button>
        </>
      }
    >
      {error && (
        <p role="alert" className="m-0 text-sm text-danger">
          {error}
        </p>
      )}
    </Dialog>
  );
}
