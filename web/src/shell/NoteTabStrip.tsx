// The note tabs in the shell's top bar: the meetings recently open, one click away.
import { useQueryClient } from "@tanstack/react-query";
import { Link, useRouter, useRouterState } from "@tanstack/react-router";
import { FileText, X } from "lucide-react";
import { useEffect } from "react";
import { IconButton, cn } from "../components/ui";
import { queryKeys } from "../lib/query";
import { noteTabs, useNotePerson, useNoteTabs } from "./noteTabs";

const UNTITLED = "Untitled meeting";

function currentMeeting(pathname: string): string | null {
  const match = /^\/meetings\/([^/]+)$/.exec(pathname);
  return match ? decodeURIComponent(match[1]) : null;
}

/** Meeting titles as the data cache learns them: a rename anywhere renames the open tab. */
function useTitlesFollowed(person: string | null) {
  const queryClient = useQueryClient();
  useEffect(() => {
    if (!person) return;
    const [area, detail] = queryKeys.meetings.detail("");
    const [, list] = queryKeys.meetings.lists();
    return queryClient.getQueryCache().subscribe((event) => {
      if (event.type !== "updated" || event.action.type !== "success") return;
      const key = event.query.queryKey;
      const data = event.query.state.data as unknown;
      if (key[0] !== area || !data || typeof data !== "object") return;
      if (key[1] === detail && typeof key[2] === "string") {
        const title = (data as { title?: unknown }).title;
        if (typeof title === "string") noteTabs.rename(person, key[2], title);
      } else if (key[1] === list) {
        const results = (data as { results?: unknown }).results;
        if (!Array.isArray(results)) return;
        for (const row of results as Array<{ id?: unknown; title?: unknown }>) {
          if (typeof row?.id === "string" && typeof row.title === "string") noteTabs.rename(person, row.id, row.title);
        }
      }
    });
  }, [queryClient, person]);
}

export function NoteTabStrip() {
  const person = useNotePerson();
  const tabs = useNoteTabs(person);
  const router = useRouter();
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  const current = currentMeeting(pathname);
  useTitlesFollowed(person);
  if (!person || tabs.length === 0) return null;

  const close = (id: string) => {
    const goTo = noteTabs.close(person, id, current);
    if (goTo) void router.navigate({ to: goTo });
  };

  return (
    <nav aria-label="Open notes" className="min-w-0 flex-1 overflow-x-auto">
      <ul className="flex items-center gap-1">
        {tabs.map((tab) => {
          const active = tab.id === current;
          const title = tab.title ?? UNTITLED;
          return (
            <li
              key={tab.id}
              className={cn(
                "group flex h-8 max-w-[200px] shrink-0 items-center rounded-[var(--radius-control)] border pl-2 pr-0.5 text-sm transition-colors duration-150",
                active ? "border-line bg-panel text-fg" : "border-transparent text-muted hover:bg-hover hover:text-fg",
              )}
            >
              <Link
                to="/meetings/$meetingId"
                params={{ meetingId: tab.id }}
                aria-current={active ? "page" : undefined}
                className="flex min-w-0 items-center gap-1.5 rounded-sm focus-visible:outline-2 focus-visible:outline-ring"
                title={title}
              >
                <FileText aria-hidden="true" className="size-3.5 shrink-0" />
                <span className="truncate">{title}</span>
              </Link>
              <IconButton
                size="sm"
                tooltip={false}
                label={`Close ${title}`}
                icon={<X />}
                className={cn("ml-0.5", !active && "opacity-0 focus-visible:opacity-100 group-hover:opacity-100")}
                onClick={() => close(tab.id)}
              />
            </li>
          );
        })}
      </ul>
    </nav>
  );
}
