import { useQuery } from "@tanstack/react-query";
import { useSyncExternalStore } from "react";
import { useAuth } from "../../auth/AuthProvider";
import { Markdown } from "../../components/Markdown";
import { ApiError, messageOr } from "../../lib/api/errors";
import { meetingSchema, readSummaries } from "../../lib/api/readers";
import { queryKeys } from "../../lib/query";
import { meetingNeedsResync, socketConnection } from "../../lib/realtime";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const POLL_MS = 30_000;

/** The meeting's record with its title and notes. */
export function MeetingPage({ meetingId }: { meetingId: string }) {
  const { apiClient } = useAuth();
  const socketUp = useSyncExternalStore(socketConnection.subscribe, socketConnection.get);
  const valid = UUID.test(meetingId);
  const meeting = useQuery({
    queryKey: queryKeys.meetings.detail(meetingId),
    enabled: valid,
    queryFn: ({ signal }) =>
      apiClient.request<unknown>(`/meetings/${encodeURIComponent(meetingId)}?include=transcription%2Csummaries%2Ctranscript_text`, { signal }),
    retry: (count, error) => !(error instanceof ApiError && error.status >= 400 && error.status < 500) && count < 1,
    // While the socket is down, a meeting still being worked on is polled.
    refetchInterval: (query) => (!socketUp && meetingNeedsResync(query.state.data) ? POLL_MS : false),
  });

  if (!valid || (meeting.error instanceof ApiError && meeting.error.status === 404)) {
    return (
      <section className="screen">
        <h1>We can’t find that meeting</h1>
      </section>
    );
  }
  if (meeting.isPending) return <section className="screen" aria-busy="true" />;
  if (meeting.isError) {
    return (
      <section className="screen">
        <p role="alert">{messageOr(meeting.error, "Check your connection, then try again.")}</p>
        <button type="button" onClick={() => void meeting.refetch()}>
          Try again
        </button>
      </section>
    );
  }
  const parsed = meetingSchema.safeParse(meeting.data);
  const record = parsed.success ? parsed.data : null;
  const summary = readSummaries((meeting.data as { summaries?: unknown } | null)?.summaries)[0];
  return (
    <section className="screen">
      <h1 data-testid="meeting-title">{record?.title.trim() ? record.title : "Untitled meeting"}</h1>
      {summary && <Markdown text={summary.summary} look="article" />}
    </section>
  );
}
