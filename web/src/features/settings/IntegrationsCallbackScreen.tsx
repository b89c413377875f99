// The end of connecting an outside app: verify the pending connection once.
import { useQueryClient } from "@tanstack/react-query";
import { Link, useRouter } from "@tanstack/react-router";
import { CircleAlert, Hourglass, Plug } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Button, Card, EmptyState, Spinner } from "../../components/ui";
import { messageOr } from "../../lib/api/errors";
import { useApi } from "../../lib/api/useApi";
import { pendingConnectionId, setPendingConnectionId } from "../../lib/storage";

type Outcome = { kind: "none" } | { kind: "working" } | { kind: "pending" } | { kind: "failed"; text: string };

export function IntegrationsCallbackScreen({ search: _search }: { search: { toolkit?: string; error?: string } }) {
  const api = useApi();
  const router = useRouter();
  const qc = useQueryClient();
  // Read once when the screen opens.
  const [id] = useState(pendingConnectionId);
  const [outcome, setOutcome] = useState<Outcome>(id ? { kind: "working" } : { kind: "none" });
  const started = useRef(false);

  useEffect(() => {
    if (!id || started.current) return;
    started.current = true;
    api.integrations.verify(id).then(
      (answer) => {
        setPendingConnectionId(null);
        void qc.invalidateQueries({ queryKey: ["integrations"] });
        if (answer.status === "connected") void router.navigate({ to: "/settings/connections", replace: true });
        else if (answer.status === "pending") setOutcome({ kind: "pending" });
        else setOutcome({ kind: "failed", text: "The connection could not be completed. Please try again." });
      },
      (e) => {
        setPendingConnectionId(null);
        setOutcome({ kind: "failed", text: messageOr(e, "Verification failed") });
      },
    );
  }, [api, id, qc, router]);

  const back = (
    <Button asChild variant="primary">
      <Link to="/settings/connections">Back to Connections</Link>
    </Button>
  );
  let body;
  if (outcome.kind === "none") body = <EmptyState icon={<Plug />} title="Nothing to finish" text="No pending connection found." action={back} />;
  else if (outcome.kind === "working") body = <EmptyState icon={<Spinner />} title="Connecting your app" text="Finishing connection…" action={back} />;
  else if (outcome.kind === "pending")
    body = <EmptyState icon={<Hourglass />} title="Still connecting" text="The connection is still completing. Check Connections in a moment." action={back} />;
  else body = <EmptyState icon={<CircleAlert />} title="We couldn’t connect the app" text={outcome.text} action={back} />;
  return (
    <main className="grid min-h-screen place-items-center bg-bg p-6">
      <Card className="w-[min(440px,92vw)] p-2">{body}</Card>
    </main>
  );
}
