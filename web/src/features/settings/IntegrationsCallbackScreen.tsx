// The return from an outside service's connection page: verify the pending connection once.
import { useMutation } from "@tanstack/react-query";
import { Link, useNavigate } from "@tanstack/react-router";
import { CheckCircle2, Link2, Loader2, XCircle } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Button, Card } from "../../components/ui";
import { messageOr } from "../../lib/api/errors";
import { pendingConnectionId, setPendingConnectionId } from "../../lib/storage";
import { useApi } from "./controls";

function Frame({ icon, title, text }: { icon: ReactNode; title: string; text: string }) {
  return (
    <div className="flex min-h-screen items-center justify-center bg-bg p-6">
      <Card className="w-[min(420px,100%)] p-6 text-center">
        <div className="mx-auto mb-3 flex size-10 items-center justify-center rounded-full bg-sunken text-muted [&_svg]:size-5">{icon}</div>
        <h1 className="m-0 text-base font-semibold">{title}</h1>
        <p className="mt-1 mb-0 text-sm text-muted">{text}</p>
        <Button className="mt-4" asChild>
          <Link to="/settings/connections">Back to Connections</Link>
        </Button>
      </Card>
    </div>
  );
}

export function IntegrationsCallbackScreen({ search: _search }: { search: { toolkit?: string; error?: string } }) {
  const api = useApi();
  const navigate = useNavigate();
  // Read once when the screen opens.
  const [connectionId] = useState(() => pendingConnectionId());
  const started = useRef(false);
  const verify = useMutation({
    mutationFn: (id: string) => api.integrations.verify(id),
    onSettled: () => setPendingConnectionId(null),
    onSuccess: (answer) => {
      if (answer.status === "connected") void navigate({ to: "/settings/connections", replace: true });
    },
  });
  useEffect(() => {
    if (connectionId === null || started.current) return;
    started.current = true;
    verify.mutate(connectionId);
  }, [connectionId, verify]);

  if (connectionId === null) return <Frame icon={<Link2 />} title="Nothing to finish" text="No pending connection found." />;
  if (verify.isError) return <Frame icon={<XCircle />} title="We couldn’t connect the app" text={messageOr(verify.error, "Verification failed")} />;
  if (verify.isSuccess) {
    if (verify.data.status === "pending")
      return <Frame icon={<Loader2 />} title="Still connecting" text="The connection is still completing. Check Connections in a moment." />;
    if (verify.data.status === "connected") return <Frame icon={<CheckCircle2 />} title="Connecting your app" text="Finishing connection…" />;
    return <Frame icon={<XCircle />} title="We couldn’t connect the app" text="The connection could not be completed. Please try again." />;
  }
  return <Frame icon={<Loader2 className="animate-spin" />} title="Connecting your app" text="Finishing connection…" />;
}
