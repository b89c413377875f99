// "/playbooks/shared/$token": a playbook someone shared by link, over the library.
import { useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { FlaskConical } from "lucide-react";
import { useMemo, useState } from "react";
import { toast } from "sonner";
import { ApiError } from "../../lib/api/errors";
import { Button, Dialog, ErrorState, SkeletonRows } from "../../components/ui";
import { useApi } from "../../lib/api/useApi";
import { PlaybooksScreen } from "./Library";
import { PlaybookDetails } from "./PlaybookPage";
import { TestRunPanel } from "./Editor";
import { playbookKeys, useSharedPlaybook } from "./queries";
import { formFrom } from "./rules";

export function SharedPlaybookScreen({ token }: { token: string }) {
  const shared = useSharedPlaybook(token);
  const service = useApi();
  const queryClient = useQueryClient();
  const navigate = useNavigate();
  const [copying, setCopying] = useState(false);
  const [testing, setTesting] = useState(false);
  const close = () => void navigate({ to: "/playbooks" });
  const gone = shared.error instanceof ApiError && (shared.error.status === 400 || shared.error.status === 404);

  const copy = async () => {
    setCopying(true);
    try {
      const copyOf = await service.playbooks.copyShared(token);
      void queryClient.invalidateQueries({ queryKey: playbookKeys.all() });
      toast(`Added “${copyOf.name}” to My playbooks. Type /${copyOf.slug} in Ask Tev to run it.`);
      void navigate({ to: "/playbooks/$playbookId", params: { playbookId: copyOf.id } });
    } catch {
      toast.error("Could not add a copy of this playbook.");
      setCopying(false);
    }
  };

  const data = shared.data;
  const form = useMemo(() => (data ? formFrom(data.playbook) : null), [data]);
  return (
    <>
      <PlaybooksScreen search={{}} />
      <Dialog
        open
        onOpenChange={(open) => !open && close()}
        title={data ? (data.isOwner ? "Your shared playbook" : "Shared playbook") : "Shared playbook"}
        width="lg"
        footer={
          data ? (
            <>
              {!testing && (
                <Button onClick={() => setTesting(true)}>
                  <FlaskConical aria-hidden="true" /> Test run
                </Button>
              )}
              {!data.isOwner && (
                <Button variant="primary" busy={copying} onClick={() => void copy()}>
                  Add to My playbooks
                </Button>
              )}
            </>
          ) : undefined
        }
      >
        {shared.isPending ? (
          <SkeletonRows rows={4} label="Loading playbook" />
        ) : gone ? (
          <ErrorState
            title="This link is no longer active"
            text="The person who shared it may have turned the link off or deleted the playbook."
            onRetry={close}
            retryLabel="Browse playbooks"
          />
        ) : shared.isError ? (
          <ErrorState title="Could not open this link" text={shared.error.message.trim() || "Check your connection and try again."} onRetry={() => void shared.refetch()} />
        ) : data ? (
          <div className="grid gap-4">
            <div>
              <p className="m-0 text-base font-semibold">{data.playbook.name}</p>
              <p className="m-0 font-mono text-[13px] text-muted">/{data.playbook.slug}</p>
              {data.playbook.description && <p className="m-0 mt-2 text-sm">{data.playbook.description}</p>}
            </div>
            <PlaybookDetails p={data.playbook} />
            {testing && form && <TestRunPanel form={form} shareToken={token} onClose={() => setTesting(false)} />}
          </div>
        ) : null}
      </Dialog>
    </>
  );
}
