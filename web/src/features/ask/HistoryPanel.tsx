// The chats of a scope, grouped by day, with search, rename and delete.
import { useQueryClient } from "@tanstack/react-query";
import { MoreHorizontal, Pencil, Search, SquarePen, Trash2 } from "lucide-react";
import { useMemo, useState, useSyncExternalStore } from "react";
import { toast } from "sonner";
import { messageOr } from "../../lib/api/errors";
import { chatLocalStore } from "../../lib/storage";
import { Button, Dialog, ErrorState, IconButton, Input, Menu, MenuItem, SkeletonRows, cn } from "../../components/ui";
import { chatName, groupHistory } from "./chat";
import { chatKeys, type ChatController } from "./useChat";

function text(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

export function useChatNames(chat: ChatController) {
  const local = useSyncExternalStore(chatLocalStore.subscribe, chatLocalStore.get);
  return useMemo(
    () =>
      (chat.sessions.data ?? []).map((s) => ({
        id: String(s.id),
        name: chatName({ id: String(s.id), title: s.title, created_at: s.created_at }, local.titles),
        when: text(s.updated_at) ?? text(s.created_at),
      })),
    [chat.sessions.data, local.titles],
  );
}

export function HistoryPanel({ chat, className }: { chat: ChatController; className?: string }) {
  const entries = useChatNames(chat);
  const [search, setSearch] = useState("");
  const [renaming, setRenaming] = useState<{ id: string; name: string } | null>(null);
  const queryClient = useQueryClient();
  const groups = useMemo(() => groupHistory(entries, search, new Date()), [entries, search]);

  const remove = async (id: string) => {
    try {
      await chat.service.chat.removeSession(id);
      if (chat.selectedId === id) chat.newChat();
      void queryClient.invalidateQueries({ queryKey: chatKeys.sessions(chat.scope, chat.meetingId) });
    } catch (e) {
      toast.error(messageOr(e, "Could not delete the chat."));
    }
  };

  const saveName = () => {
    if (!renaming) return;
    const local = chatLocalStore.get();
    const titles = { ...local.titles };
    const name = renaming.name.trim();
    if (name === "") delete titles[renaming.id];
    else titles[renaming.id] = name;
    chatLocalStore.set({ ...local, titles });
    setRenaming(null);
  };

  return (
    <div className={cn("-mx-2 -mt-2 flex min-h-0 flex-1 flex-col", className)}>
      <div className="flex items-center gap-2 px-2 pb-2">
        <h2 className="m-0 flex-1 text-[13px] font-semibold">Chats</h2>
        <IconButton label="New chat" icon={<SquarePen />} size="sm" onClick={chat.newChat} disabled={chat.selectedId === null && !chat.streaming} />
      </div>
      <div className="px-2 pb-2">
        <Input leading={<Search />} aria-label="Search chats" placeholder="Search chats" value={search} onChange={(e) => setSearch(e.target.value)} className="h-7 text-[13px]" />
      </div>
      <div className="min-h-0 flex-1 pb-3">
        {chat.sessions.isPending ? (
          <SkeletonRows rows={6} label="Loading chats" />
        ) : chat.sessions.isError ? (
          <ErrorState compact title={messageOr(chat.sessions.error, "Could not load your chats.")} onRetry={() => void chat.sessions.refetch()} />
        ) : entries.length === 0 ? (
          <p className="m-0 px-2 py-3 text-[13px] text-muted">No chats yet. Ask Tev something to start one.</p>
        ) : groups.length === 0 ? (
          <p className="m-0 px-2 py-3 text-[13px] text-muted">No chats match.</p>
        ) : (
          groups.map((g) => (
            <div key={g.heading}>
              <p className="m-0 px-2 pb-1 pt-3 text-xs font-medium text-muted">{g.heading}</p>
              <ul className="m-0 list-none p-0">
                {g.chats.map((c) => (
                  <li key={c.id} className={cn("group flex items-center rounded-md hover:bg-hover", chat.selectedId === c.id && "bg-hover")}>
                    <button
                      type="button"
                      className="min-w-0 flex-1 truncate px-2 py-1.5 text-left text-[13px] text-fg"
                      aria-current={chat.selectedId === c.id ? "page" : undefined}
                      onClick={() => chat.selectChat(c.id)}
                    >
                      {c.name}
                    </button>
                    <Menu label={`${c.name} actions`} trigger={<IconButton size="sm" label="Chat actions" icon={<MoreHorizontal />} tooltip={false} className="mr-0.5 opacity-0 group-hover:opacity-100 focus-visible:opacity-100 aria-expanded:opacity-100" />}>
                      <MenuItem icon={<Pencil />} onSelect={() => setRenaming({ id: c.id, name: c.name })}>
                        Rename
                      </MenuItem>
                      <MenuItem icon={<Trash2 />} danger onSelect={() => void remove(c.id)}>
                        Delete
                      </MenuItem>
                    </Menu>
                  </li>
                ))}
              </ul>
            </div>
          ))
        )}
      </div>
      <Dialog
        open={renaming !== null}
        onOpenChange={(open) => !open && setRenaming(null)}
        title="Rename chat"
        width="sm"
        footer={
          <>
            <Button variant="ghost" onClick={() => setRenaming(null)}>
              Cancel
            </Button>
            <Button variant="primary" onClick={saveName}>
              Save
            </Button>
          </>
        }
      >
        <Input
          aria-label="Chat name"
          autoFocus
          value={renaming?.name ?? ""}
          onChange={(e) => setRenaming((r) => (r ? { ...r, name: e.target.value } : r))}
          onKeyDown={(e) => {
            if (e.key === "Enter") saveName();
          }}
        />
      </Dialog>
    </div>
  );
}
