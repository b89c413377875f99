// Shared meeting notes: a public page, read with a plain request (no token, no refresh).
import { useQuery } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import { Copy, LinkIcon } from "lucide-react";
import { useEffect, useState } from "react";
import { useAuth } from "../../lib/auth/AuthProvider";
import { Markdown } from "../../components/Markdown";
import { Button, Card, EmptyState, Skeleton } from "../../components/ui";
import { readSharedMeeting } from "../../lib/api/service";
import { queryKeys } from "../../lib/query";
import { parseTime } from "../../lib/dates";

export function SharedMeetingScreen({ token }: { token: string }) {
  const { isAuthenticated } = useAuth();
  const shared = useQuery({
    queryKey: queryKeys.shared(token),
    queryFn: ({ signal }) => readSharedMeeting(token, signal),
    staleTime: 5 * 60_000,
    retry: false,
  });
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(t);
  }, [copied]);
  const created = parseTime(shared.data?.created_at);

  return (
    <div className="min-h-screen bg-bg">
      <header className="sticky top-0 z-10 flex h-14 items-center border-b border-line bg-bg/90 px-6 backdrop-blur">
        <span className="flex items-center gap-2 text-[15px] font-semibold">
          <span aria-hidden="true" className="flex size-6 items-center justify-center rounded-md bg-fg text-[12px] font-bold text-bg">
            T
          </span>
          Tev
        </span>
        <Button asChild size="sm" variant="primary" className="ml-auto">
          <Link to={isAuthenticated ? "/" : "/login"}>Open Tev</Link>
        </Button>
      </header>
      <main className="mx-auto w-full max-w-[760px] px-6 py-10">
        {shared.isPending ? (
          <div role="status" aria-label="Loading the shared notes" className="grid gap-3">
            <Skeleton className="h-8 w-2/3" />
            <Skeleton className="h-4 w-48" />
            <Skeleton className="mt-6 h-4 w-full" />
            <Skeleton className="h-4 w-5/6" />
          </div>
        ) : shared.isError ? (
          <Card className="p-2">
            <EmptyState
              icon={<LinkIcon />}
              title="This link isn’t available"
              text="It may have been turned off by the person who shared it, or it may have expired. Ask them for a new link."
            />
          </Card>
        ) : (
          <article>
            <h1 className="m-0 text-2xl font-semibold tracking-[-0.01em]">{shared.data.title}</h1>
            {created && (
              <p className="mt-1 mb-8 text-sm text-muted">
                {new Intl.DateTimeFormat(undefined, { weekday: "long", day: "numeric", month: "long", year: "numeric" }).format(created)}
              </p>
            )}
            <section aria-label="Summary" className="mb-8">
              <div className="mb-2 flex items-center justify-between">
                <h2 className="m-0 text-[13px] font-semibold text-muted">Summary</h2>
                <Button
                  size="sm"
                  variant="ghost"
                  onClick={() =>
                    void navigator.clipboard.writeText(shared.data.summary_markdown).then(
                      () => setCopied(true),
                      () => {},
                    )
                  }
                >
                  <Copy />
                  {copied ? "Copied" : "Copy notes"}
                </Button>
              </div>
              <Card className="px-6 py-5">
                <Markdown text={shared.data.summary_markdown} look="article" />
              </Card>
            </section>
            {shared.data.transcript_text && (
              <section aria-label="Transcript" className="mb-8">
                <h2 className="m-0 mb-2 text-[13px] font-semibold text-muted">Transcript</h2>
                <Card className="whitespace-pre-wrap px-6 py-5 text-sm leading-relaxed">{shared.data.transcript_text}</Card>
              </section>
            )}
            <footer className="border-t border-line pt-4 text-xs text-faint">Shared with you from Tev.</footer>
          </article>
        )}
      </main>
    </div>
  );
}
