// The files attached to a meeting, each with its size and a link that downloads it.
import { useQuery } from "@tanstack/react-query";
import { Download, Paperclip } from "lucide-react";
import type { Meeting } from "../../../lib/api/readers";
import { useApi } from "../../../lib/api/useApi";
import { queryKeys } from "../../../lib/query";
import { sizeText } from "../files/artifacts";

export function Attachments({ meeting }: { meeting: Meeting }) {
  const api = useApi();
  const count = meeting.attachments_count ?? 0;
  const list = useQuery({
    queryKey: queryKeys.meetings.attachments(meeting.id),
    queryFn: ({ signal }) => api.meetings.attachments(meeting.id, signal),
    enabled: count > 0,
    staleTime: 5 * 60_000,
  });
  if (count <= 0) return null;
  return (
    <section aria-labelledby="attachments-heading" className="mt-8">
      <h2 id="attachments-heading" className="mb-2 flex items-baseline gap-2 text-[15px] font-semibold">
        Attachments <span className="font-normal text-muted">{list.data?.length ?? count}</span>
      </h2>
      {list.isError && <p className="m-0 text-[13px] text-muted">Couldn’t load the attachments.</p>}
      {list.isPending && <p className="m-0 text-[13px] text-muted">Loading attachments…</p>}
      {list.data && (
        <ul className="m-0 -mx-3 grid gap-px p-0">
          {list.data.map((a) => (
            <li key={a.id} className="flex h-10 list-none items-center gap-3 rounded-[var(--radius-control)] px-3 hover:bg-hover">
              <Paperclip className="size-4 shrink-0 text-muted" aria-hidden="true" />
              <span className="min-w-0 flex-1 truncate text-sm">{a.name}</span>
              {a.sizeBytes !== null && <span className="shrink-0 text-xs tabular-nums text-muted">{sizeText(a.sizeBytes)}</span>}
              {a.url && (
                <a
                  href={a.url}
                  download={a.name}
                  target="_blank"
                  rel="noreferrer noopener"
                  aria-label={`Download ${a.name}`}
                  className="inline-flex size-7 shrink-0 items-center justify-center rounded-md text-muted hover:bg-hover hover:text-fg focus-visible:outline-2 focus-visible:outline-ring"
                >
                  <Download className="size-4" />
                </a>
              )}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
