// Dragging meetings and folders onto folders. A pointer drag is the browser's own: the item goes
// on the drag as JSON under its own type (so other views and windows can read it) and is kept in
// memory until the drag ends, since a drag's data cannot be read before the drop. Keyboard drags
// run on dnd-kit. Drops from drags that began elsewhere are read from the drag data, validated,
// and acted on only for known ids.
import {
  DndContext,
  DragOverlay,
  KeyboardSensor,
  useDraggable,
  useDroppable,
  useSensor,
  useSensors,
  type DragEndEvent,
  type DragOverEvent,
  type DragStartEvent,
} from "@dnd-kit/core";
import { useQueryClient } from "@tanstack/react-query";
import { FileText, Folder } from "lucide-react";
import { createContext, useCallback, useContext, useEffect, useRef, useState, type DragEvent, type ReactNode } from "react";
import { toast } from "sonner";
import { isConflict, knownMeeting, useFileMeeting, useUpdateFolder } from "./mutations";
import { useFolders } from "./queries";
import { canDrop, DRAG_TYPE, readDragItem, type DragItem } from "./tree";

const ALL_MEETINGS = "all-meetings";
const OPEN_AFTER_MS = 600;

interface DragState {
  item: DragItem | null;
  overId: string | null;
  /** Registered by collapsed folders with content: opened once a valid drag stays 600 ms. */
  openers: Map<string, () => void>;
  /** A pointer drag of the browser's own began or ended on one of the page's rows. */
  begin: (item: DragItem, label: string) => void;
  end: () => void;
  /** A pointer drag entered (or, with null, left) a drop target. */
  hover: (dropId: string | null) => void;
}

const DndState = createContext<DragState>({ item: null, overId: null, openers: new Map(), begin: () => {}, end: () => {}, hover: () => {} });

function targetId(dropId: string): string | null {
  return dropId === ALL_MEETINGS ? null : dropId.slice("folder:".length);
}

/** Acts on a drop: files the meeting or moves the folder, and says what happened. */
function useDropAction() {
  const { tree } = useFolders();
  const file = useFileMeeting();
  const move = useUpdateFolder();
  return useCallback(
    (item: DragItem, target: string | null) => {
      if (!canDrop(tree, item, target)) return;
      const folder = target ? tree.byId.get(target)!.folder : null;
      if (item.kind === "meeting") {
        file.mutate(
          { meetingId: item.meetingId, folder: folder ? { id: folder.id, name: folder.name } : null, silent: true },
          {
            onSuccess: () => toast(folder ? `Moved to ${folder.name}` : "Removed from its folder"),
            onError: () => toast.error("Could not move the meeting."),
          },
        );
      } else {
        move.mutate(
          { id: item.folderId, parent_id: target },
          {
            onSuccess: () => toast(folder ? `Moved into ${folder.name}` : "Moved to the top level"),
            onError: (e) => toast.error(isConflict(e) ? "A folder with that name already exists in the destination." : "Could not move the folder."),
          },
        );
      }
    },
    [tree, file, move],
  );
}

export function OrganizeDnd({ children }: { children: ReactNode }) {
  const [item, setItem] = useState<DragItem | null>(null);
  const [label, setLabel] = useState("");
  const [overId, setOverId] = useState<string | null>(null);
  const openers = useRef(new Map<string, () => void>()).current;
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const drop = useDropAction();
  const { tree } = useFolders();
  const sensors = useSensors(useSensor(KeyboardSensor));

  const clearTimer = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => clearTimer, []);

  const onDragStart = (e: DragStartEvent) => {
    const data = e.active.data.current as { item?: unknown; label?: string } | undefined;
    setItem(readDragItem(data?.item ?? null));
    setLabel(data?.label ?? "");
  };
  const hoverRef = useRef<string | null>(null);
  const hover = (id: string | null, dragged: DragItem | null = item) => {
    if (id === hoverRef.current) return;
    hoverRef.current = id;
    setOverId(id);
    clearTimer();
    if (!id || !dragged || id === ALL_MEETINGS) return;
    const target = targetId(id);
    const open = target ? openers.get(target) : undefined;
    if (open && canDrop(tree, dragged, target)) timer.current = setTimeout(open, OPEN_AFTER_MS);
  };
  const onDragOver = (e: DragOverEvent) => hover(e.over ? String(e.over.id) : null);
  const end = () => {
    clearTimer();
    hoverRef.current = null;
    setItem(null);
    setOverId(null);
  };
  const begin = (dragged: DragItem, text: string) => {
    setItem(dragged);
    setLabel(text);
  };
  const onDragEnd = (e: DragEndEvent) => {
    const it = item;
    end();
    if (it && e.over) drop(it, targetId(String(e.over.id)));
  };

  return (
    <DndState.Provider value={{ item, overId, openers, begin, end, hover: (id) => hover(id) }}>
      <DndContext sensors={sensors} onDragStart={onDragStart} onDragOver={onDragOver} onDragEnd={onDragEnd} onDragCancel={end}>
        {children}
        <DragOverlay dropAnimation={null}>
          {item && (
            <div className="inline-flex max-w-72 items-center gap-2 rounded-lg border border-line bg-panel px-3 py-1.5 text-sm shadow-pop">
              {item.kind === "meeting" ? <FileText className="size-4 text-muted" /> : <Folder className="size-4 text-muted" />}
              <span className="truncate">{label}</span>
            </div>
          )}
        </DragOverlay>
      </DndContext>
    </DndState.Provider>
  );
}

function sameItem(a: DragItem | null, b: DragItem): boolean {
  if (!a || a.kind !== b.kind) return false;
  return a.kind === "meeting" ? a.meetingId === (b as { meetingId: string }).meetingId : a.folderId === b.folderId;
}

/** The drag data of an item: JSON under the organisation type, to be moved. */
export function putDragData(transfer: Pick<DataTransfer, "setData"> & { effectAllowed: DataTransfer["effectAllowed"] }, item: DragItem): void {
  transfer.setData(DRAG_TYPE, JSON.stringify(item));
  transfer.effectAllowed = "move";
}

/** Makes a row draggable; `dragging` dims it. */
export function useDragItem(item: DragItem, label: string) {
  const state = useContext(DndState);
  const id = item.kind === "meeting" ? `meeting:${item.meetingId}` : `folder-drag:${item.folderId}`;
  const { attributes, listeners, setNodeRef, isDragging } = useDraggable({ id, data: { item, label } });
  // The row stays a link for the keyboard.
  const { role: _role, tabIndex: _tabIndex, ...rest } = attributes;
  const native = {
    draggable: true,
    onDragStart: (e: DragEvent) => {
      putDragData(e.dataTransfer, item);
      state.begin(item, label);
    },
    onDragEnd: () => state.end(),
  };
  return { dragProps: { ...rest, ...listeners, ...native }, setNodeRef, dragging: isDragging || sameItem(state.item, item) };
}

/**
 * A folder row (or "All meetings" with `folderId` null) as a drop target: `over` while a valid
 * drag is on it. `onOpen` is called when a valid drag stays on a collapsed folder with content.
 */
export function useDropTarget(folderId: string | null, onOpen?: () => void) {
  const state = useContext(DndState);
  const { tree } = useFolders();
  const qc = useQueryClient();
  const drop = useDropAction();
  const dropId = folderId === null ? ALL_MEETINGS : `folder:${folderId}`;
  const { setNodeRef } = useDroppable({ id: dropId });
  const [nativeOver, setNativeOver] = useState(false);

  useEffect(() => {
    if (!folderId || !onOpen) return;
    state.openers.set(folderId, onOpen);
    return () => {
      state.openers.delete(folderId);
    };
  }, [folderId, onOpen, state.openers]);

  const valid = state.item !== null && canDrop(tree, state.item, folderId);
  // A drag of this page's own rows is judged by the item in memory; drops from drags that began
  // elsewhere: the type must match, the item must read, and its ids must be ones this page knows.
  const carries = (e: DragEvent) => e.dataTransfer.types.includes(DRAG_TYPE);
  const stillInside = (e: DragEvent) => e.relatedTarget instanceof Node && e.currentTarget.contains(e.relatedTarget);
  const native = {
    onDragOver: (e: DragEvent) => {
      if (!carries(e)) return;
      if (state.item) {
        if (!valid) return;
        state.hover(dropId);
      } else setNativeOver(true);
      e.preventDefault();
      e.dataTransfer.dropEffect = "move";
    },
    onDragLeave: (e: DragEvent) => {
      if (stillInside(e)) return;
      setNativeOver(false);
      if (state.overId === dropId) state.hover(null);
    },
    onDrop: (e: DragEvent) => {
      setNativeOver(false);
      if (!carries(e)) return;
      e.preventDefault();
      const own = state.item;
      if (own) {
        state.end();
        drop(own, folderId);
        return;
      }
      const item = readDragItem(e.dataTransfer.getData(DRAG_TYPE));
      if (!item) return;
      if (item.kind === "meeting" && !knownMeeting(qc, item.meetingId)) return;
      drop(item, folderId);
    },
  };
  return { setNodeRef, over: (valid && state.overId === dropId) || nativeOver, native };
}
