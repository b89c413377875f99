// The dialogs that create, edit, move and delete folders. Any screen opens one through
// `openFolderDialog`; the shell shows it.
import { useRouter } from "@tanstack/react-router";
import { useEffect, useState } from "react";
import { useStore } from "../../shell/hooks";
import { Plus } from "lucide-react";
import { Button, Dialog, Field, Input, MenuItem, Textarea } from "../../components/ui";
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

const close = () => dialogStore.set(null);

export function FolderDialogs() {
  const state = useStore(dialogStore);
  if (!state) return null;
  if (state.kind === "create") return <EditDialog key={`c-${state.parentId}`} parentId={state.parentId} />;
  if (state.kind === "edit") return <EditDialog key={`e-${state.id}`} id={state.id} />;
  if (state.kind === "move") return <MoveDialog key={state.id} id={state.id} />;
  return <DeleteDialog key={state.id} id={state.id} />;
}

const NAME_MAX = 100;
const DESCRIPTION_MAX = 500;

function EditDialog({ id, parentId = null }: { id?: string; parentId?: string | null }) {
  const { tree } = useFolders();
  const node = id ? tree.byId.get(id) : undefined;
  const [name, setName] = useState(node?.folder.name ?? "");
  const [description, setDescription] = useState(node?.folder.description ?? "");
  const [error, setError] = useState<string | null>(null);
  const create = useCreateFolder();
  const update = useUpdateFolder();
  const editing = id !== undefined;
  const changed = editing && (name.trim() !== node?.folder.name || description.trim() !== (node?.folder.description ?? "").trim());
  const canSave = name.trim() !== "" && (!editing || changed);
  const busy = create.isPending || update.isPending;

  const save = async () => {
    if (!canSave || busy) return;
    setError(null);
    try {
      if (editing && node) {
        const changes: { id: string; name?: string; description?: string | null } = { id: node.folder.id };
        if (name.trim() !== node.folder.name) changes.name = name;
        if (description.trim() !== (node.folder.description ?? "").trim()) changes.description = description.trim() === "" ? null : description;
        await update.mutateAsync(changes);
      } else {
        await create.mutateAsync({ name, parent_id: parentId, description });
      }
      close();
    } catch (e) {
      setError(isConflict(e) ? "A folder with that name already exists here." : editing ? "Could not rename the folder." : "Could not create the folder.");
    }
  };

  return (
    // It stays while the service answers: a refusal is said here, beside what was typed.
    <Dialog
      open
      onOpenChange={(o) => !o && !busy && close()}
      title={editing ? "Edit folder" : "New folder"}
      description={editing ? undefined : parentId ? `Inside ${folderPath(tree, parentId)}` : "At the top level"}
      footer={
        <>
          <Button onClick={close} disabled={busy}>
            Cancel
          </Button>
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
        {error && (
          <p role="alert" className="m-0 text-sm text-danger">
            {error}
          </p>
        )}
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}

function MoveDialog({ id }: { id: string }) {
  const { tree } = useFolders();
  const node = tree.byId.get(id);
  const current = node ? (parentOf(tree, id)?.folder.id ?? null) : null;
  const [target, setTarget] = useState<string | null>(current);
  const [error, setError] = useState<string | null>(null);
  const update = useUpdateFolder();
  useEffect(() => {
    if (!node) close();
  }, [node]);
  if (!node) return null;
  const blocked = blockedTargets(tree, node);
  const move = async () => {
    setError(null);
    try {
      await update.mutateAsync({ id, parent_id: target });
      close();
    } catch (e) {
      setError(isConflict(e) ? "A folder with that name already exists in the destination." : "Could not move the folder.");
    }
  };
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && !update.isPending && close()}
      title={`Move “${node.folder.name}”`}
      description="Choose where this folder should live."
      footer={
        <>
          <Button onClick={close} disabled={update.isPending}>
            Cancel
          </Button>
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

function DeleteDialog({ id }: { id: string }) {
  const { tree } = useFolders();
  const node = tree.byId.get(id);
  const router = useRouter();
  const remove = useDeleteFolder();
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (!node && !remove.isPending && !remove.isSuccess) close();
  }, [node, remove.isPending, remove.isSuccess]);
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
      setError(
        isConflict(e) ? "A subfolder would clash with a folder of the same name in the destination. Rename one and try again." : "Could not delete the folder.",
      );
    }
  };
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && !remove.isPending && close()}
      title={`Delete “${node.folder.name}”?`}
      description={deleteText(tree, node)}
      width="sm"
      footer={
        <>
          <Button onClick={close} disabled={remove.isPending}>
            Cancel
          </Button>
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
