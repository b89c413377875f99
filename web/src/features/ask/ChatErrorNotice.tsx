// The error above a chat's composer (the Ask screen's and the dock's): a failed send, a failed
// read of the chats, and for a recording that was set aside, "Keep" to keep it and ask again.
import { useQueryClient } from "@tanstack/react-query";
import { useState, useSyncExternalStore } from "react";
import { messageOr } from "../../lib/api/errors";
import { absentFeatures, queryKeys } from "../../lib/query";
import { Button, cn } from "../../components/ui";
import type { ChatController } from "./useChat";

export function ChatErrorNotice({ chat, className }: { chat: ChatController; className?: string }) {
  const queryClient = useQueryClient();
  const [keeping, setKeeping] = useState<"idle" | "busy" | "kept">("idle");
  const [keepError, setKeepError] = useState<string | null>(null);
  const restoreAbsent = useSyncExternalStore(absentFeatures.subscribe, () => absentFeatures.has("restore"));

  const keep = async () => {
    const target = chat.error?.meetingId;
    if (!target) return;
    setKeeping("busy");
    setKeepError(null);
    try {
      await chat.service.meetings.restore(target);
      chat.clearError();
      setKeeping("kept");
      // The note is no longer set aside wherever it shows.
      void queryClient.invalidateQueries({ queryKey: queryKeys.meetings.detail(target) });
      void queryClient.invalidateQueries({ queryKey: queryKeys.meetings.lists() });
    } catch (e) {
      setKeeping("idle");
      setKeepError(messageOr(e, "Could not keep the recording."));
    }
  };

  if (!chat.error && !keepError && !chat.listError && keeping !== "kept") return null;
  return (
    <div role="alert" className={cn("flex flex-wrap items-center gap-2 rounded-lg border border-line bg-panel px-3 py-2 text-[13px]", className)}>
      {keeping === "kept" && !chat.error ? (
        <span className="text-success">Kept. You can ask about it now.</span>
      ) : (
        <span className="min-w-0 flex-1 text-danger">{chat.error?.text ?? keepError ?? messageOr(chat.listError, "Could not load your chats.")}</span>
      )}
      {chat.error?.kind === "discarded" && chat.error.meetingId && !restoreAbsent && (
        <Button size="sm" onClick={() => void keep()} busy={keeping === "busy"}>
          {keeping === "busy" ? "Keeping…" : "Keep"}
        </Button>
      )}
    </div>
  );
}
