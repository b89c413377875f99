// A meeting row's menu in the lists.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { MoreHorizontal, Trash2 } from "lucide-react";
import { useState } from "react";
import { toast } from "sonner";
import { Button, Dialog, IconButton, Menu, MenuItem } from "../../components/ui";
import { messageOr } from "../../lib/api/errors";
import type { Meeting } from "../../lib/api/readers";
import { useApi } from "../../lib/api/useApi";
import { queryKeys } from "../../lib/query";

type ListPage = { results: Meeting[]; totalResults: number };

/**
 * A list shows many rows at once, and a menu with its dialog costs far more to mount than a
 * button: the row shows the button alone and builds the menu the first time it is used.
 */
export function MeetingRowMenu({ meeting, title }: { meeting: Meeting; title: string }) {
  const [armed, setArmed] = useState(false);
  if (armed) return <RowMenu meeting={meeting} title={title} />;
  return (
    <IconButton
      size="sm"
      tooltip={false}
      label={`More for ${title}`}
      icon={<MoreHorizontal />}
      aria-haspopup="menu"
      aria-expanded={false}
      onClick={() => setArmed(true)}
      onKeyDown={(e) => {
        if (e.key === "ArrowDown") {
          e.preventDefault();
          setArmed(true);
        }
      }}
    />
  );
}

function RowMenu({ meeting, title }: { meeting: Meeting; title: string }) {
  const [open, setOpen] = useState(true);
  const [confirm, setConfirm] = useState(false);
  const api = useApi();
  const qc = useQueryClient();
  const remove = useMutation({
    mutationFn: () => api.meetings.remove(meeting.id),
    onSuccess: () => {
      for (const [key, data] of qc.getQueriesData<ListPage>({ queryKey: queryKeys.meetings.lists() })) {
        if (!data?.results?.some((m) => m.id === meeting.id)) continue;
        qc.setQueryData<ListPage>(key, { ...data, results: data.results.filter((m) => m.id !== meeting.id), totalResults: Math.max(0, data.totalResults - 1) });
      }
      qc.removeQueries({ queryKey: queryKeys.meetings.detail(meeting.id) });
      void qc.invalidateQueries({ queryKey: queryKeys.folders.all() });
      setConfirm(false);
      toast(`Deleted “${title}”.`);
    },
  });
  return (
    <>
      <Menu open={open} onOpenChange={setOpen} trigger={<IconButton size="sm" tooltip={false} label={`More for ${title}`} icon={<MoreHorizontal />} />} label={title}>
        <MenuItem danger icon={<Trash2 />} onSelect={() => setConfirm(true)}>
          Delete conversation
        </MenuItem>
      </Menu>
      <Dialog
        open={confirm}
        onOpenChange={(o) => !remove.isPending && setConfirm(o)}
        title="Delete conversation"
        description="This will permanently remove this note, its transcript, summary and to-dos. This action cannot be undone."
        width="sm"
        footer={
          <>
            <Button disabled={remove.isPending} onClick={() => setConfirm(false)}>
              Cancel
            </Button>
            <Button variant="danger" disabled={remove.isPending} onClick={() => remove.mutate()}>
              {remove.isPending ? "Deleting…" : "Delete"}
            </Button>
          </>
        }
      >
        {remove.isError && (
          <p role="alert" className="m-0 text-sm text-danger">
            {messageOr(remove.error, "Could not delete this note. Please try again.")}
          </p>
        )}
      </Dialog>
    </>
  );
}
