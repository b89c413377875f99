// The search dialog (Control-K): meetings by a word of their title, notes or transcript.
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { useRouter } from "@tanstack/react-router";
import { Command } from "cmdk";
import { FileText, Folder, Search } from "lucide-react";
import { Dialog as D } from "radix-ui";
import { useEffect, useMemo, useState } from "react";
import { useAuth } from "../../lib/auth/AuthProvider";
import { Button, Skeleton } from "../../components/ui";
import { meetingTitle } from "../../lib/meetings";
import { matchLine, searchGroups } from "./search";
import { parseTime, timeOfDay } from "../../lib/dates";
import { serviceCalls } from "../../lib/api/service";
import { queryKeys } from "../../lib/query";
import { useDebounced } from "../../shell/hooks";

export const SEARCH_DEBOUNCE_MS = 250;

export default function SearchDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const { apiClient } = useAuth();
  const api = useMemo(() => serviceCalls(apiClient), [apiClient]);
  const router = useRouter();
  const [text, setText] = useState("");
  const query = text.trim();
  const settled = useDebounced(query, SEARCH_DEBOUNCE_MS);
  const [selected, setSelected] = useState("");

  useEffect(() => {
    if (!open) setText("");
  }, [open]);

  const params = settled === "" ? { limit: 50 } : { q: settled, limit: 50 };
  const results = useQuery({
    queryKey: [...queryKeys.meetings.list(params), "search"],
    queryFn: ({ signal }) => api.meetings.list(params, signal),
    enabled: open,
    placeholderData: keepPreviousData,
    staleTime: 15_000,
  });
  // While the typed text waits for its answer, the previous answer is not offered: it would
  // open a meeting that does not match what is in the field.
  const waiting = query !== settled || results.isPending || results.isPlaceholderData;
  const meetings = useMemo(() => (waiting ? [] : results.data?.results ?? []), [waiting, results.data]);
  const groups = useMemo(() => searchGroups(meetings, settled, new Date()), [meetings, settled]);
  const first = groups[0]?.meetings[0]?.id ?? "";

  // Each new answer selects its first result.
  useEffect(() => {
    setSelected(first);
  }, [first, settled]);

  const openMeeting = (id: string) => {
    onOpenChange(false);
    void router.navigate({ to: "/meetings/$meetingId", params: { meetingId: id } });
  };

  return (
    <D.Root open={open} onOpenChange={onOpenChange}>
      <D.Portal>
        <D.Overlay className="fixed inset-0 z-40 bg-overlay animate-[tev-fade-in_150ms_ease-out] data-[state=closed]:animate-none" />
        <D.Content
          aria-describedby={undefined}
          className="fixed left-1/2 top-[12vh] z-50 w-[min(640px,calc(100vw-32px))] -translate-x-1/2 overflow-hidden rounded-[14px] border border-line bg-panel shadow-pop animate-[tev-pop-in_150ms_ease-out] data-[state=closed]:animate-none focus:outline-none"
        >
          <D.Title className="sr-only">Search</D.Title>
          <Command shouldFilter={false} value={selected} onValueChange={setSelected} loop label="Search notes and transcripts">
            <div className="flex items-center gap-2 border-b border-line px-4">
              <Search className="size-4 text-faint" aria-hidden="true" />
              <Command.Input
                value={text}
                onValueChange={setText}
                placeholder="Search notes and transcripts"
                className="h-12 flex-1 bg-transparent text-[15px] text-fg placeholder:text-faint focus:outline-none"
              />
            </div>
            <Command.List className="max-h-[min(60vh,480px)] overflow-y-auto p-2">
              {waiting ? (
                <Command.Loading>
                  <div aria-label="Searching" className="grid gap-1">
                    {[0, 1, 2].map((i) => (
                      <div key={i} className="flex h-12 items-center gap-3 px-2">
                        <Skeleton className="size-7 rounded-md" />
                        <div className="grid flex-1 gap-1.5">
                          <Skeleton className="h-3 w-1/2" />
                          <Skeleton className="h-2.5 w-1/3" />
                        </div>
                      </div>
                    ))}
                  </div>
                </Command.Loading>
              ) : results.isError && meetings.length === 0 ? (
                <div role="alert" className="grid justify-items-center gap-3 px-3 py-8 text-center text-sm text-muted">
                  Could not search. Check your connection, then try again.
                  <Button size="sm" onClick={() => void results.refetch()}>
                    Try again
                  </Button>
                </div>
              ) : groups.length === 0 ? (
                <div className="px-3 py-8 text-center text-sm text-muted">
                  {settled !== "" ? "No notes match that search." : "No notes yet. They will appear here once synced."}
                </div>
              ) : (
                groups.map((g) => (
                  <Command.Group
                    key={g.heading}
                    heading={g.heading}
                    className="[&_[cmdk-group-heading]]:px-2 [&_[cmdk-group-heading]]:pb-1 [&_[cmdk-group-heading]]:pt-2 [&_[cmdk-group-heading]]:text-xs [&_[cmdk-group-heading]]:font-medium [&_[cmdk-group-heading]]:text-faint"
                  >
                    {g.meetings.map((m) => {
                      const created = parseTime(m.created_at);
                      const line = matchLine((m as Record<string, unknown>).search_match);
                      const folder = m.folder?.name ?? null;
                      return (
                        <Command.Item
                          key={m.id}
                          value={m.id}
                          onSelect={() => openMeeting(m.id)}
                          className="flex cursor-pointer items-center gap-3 rounded-lg px-2 py-2 data-[selected=true]:bg-hover"
                        >
                          <span className="flex size-7 shrink-0 items-center justify-center rounded-md border border-line bg-sunken text-muted">
                            <FileText className="size-3.5" aria-hidden="true" />
                          </span>
                          <span className="min-w-0 flex-1">
                            <span className="block truncate text-sm text-fg">{meetingTitle(m.title)}</span>
                            <span className="flex min-w-0 items-center gap-1.5 text-xs text-muted">
                              {folder && (
                                <span className="inline-flex shrink-0 items-center gap-1">
                                  <Folder className="size-3" aria-hidden="true" />
                                  {folder}
                                </span>
                              )}
                              {folder && line && <span aria-hidden="true">·</span>}
                              {line && <span className="truncate">{line}</span>}
                              {!folder && !line && <span>Open note</span>}
                            </span>
                          </span>
                          {created && <span className="shrink-0 text-xs text-faint">{timeOfDay(created)}</span>}
                        </Command.Item>
                      );
                    })}
                  </Command.Group>
                ))
              )}
            </Command.List>
          </Command>
        </D.Content>
      </D.Portal>
    </D.Root>
  );
}
