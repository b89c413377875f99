// A meeting row's menu in the lists: open it in a tab of its own, rename, share, export or delete.
import { Download, ExternalLink, FileText, MoreHorizontal, PanelTop, Pencil, Send, Share2, Trash2 } from "lucide-react";
import { useRef, useState } from "react";
import { toast } from "sonner";
import { Button, Dialog, IconButton, Input, Menu, MenuItem, MenuSeparator, MenuSub } from "../../components/ui";
import type { Meeting } from "../../lib/api/readers";
import { useNoteTabActions } from "../../shell/noteTabs";
import { ExportDialog } from "./export/ExportDialog";
import { deleteFailureText, RENAME_FAILED, useDeleteMeeting, useDownloadMeeting, useRenameMeeting } from "./meetingActions";
import { ShareDialog } from "./ShareDialog";

/**
 * A list shows many rows at once, and a menu with its dialogs costs far more to mount than a
 * button: the row shows the button alone and builds the menu the first time it is used.
 */
export function MeetingRowMenu({ meeting, title, ready }: { meeting: Meeting; title: string; ready: boolean }) {
  const [armed, setArmed] = useState(false);
  if (armed) return <RowMenu meeting={meeting} title={title} ready={ready} />;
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

/** "Edit title": one line (line breaks become spaces); only a changed, non-empty title is sent. */
function EditTitleDialog({ meetingId, title, open, onOpenChange }: { meetingId: string; title: string; open: boolean; onOpenChange(open: boolean): void }) {
  const [text, setText] = useState(title);
  const rename = useRenameMeeting(meetingId, { toastOnError: false });
  const trimmed = text.trim();
  // The dialog can be left while the rename runs: a refusal after it went is told as a notice,
  // and a title typed while it ran keeps the dialog open.
  const now = useRef({ open, text });
  now.current = { open, text };
  const save = () => {
    if (rename.isPending) return;
    if (trimmed === "" || trimmed === title.trim()) {
      onOpenChange(false);
      return;
    }
    const sent = text;
    rename.mutate(trimmed, {
      onSuccess: () => {
        if (now.current.open && now.current.text === sent) onOpenChange(false);
      },
      onError: () => {
        if (!now.current.open) toast.error(RENAME_FAILED);
      },
    });
  };
  return (
    <Dialog
      open={open}
      onOpenChange={(o) => {
        if (o) {
          setText(title);
          if (!rename.isPending) rename.reset();
        }
        onOpenChange(o);
      }}
      title="Edit title"
      width="sm"
      footer={
        <>
          <Button onClick={() => onOpenChange(false)}>Cancel</Button>
          <Button variant="primary" busy={rename.isPending} disabled={trimmed === ""} onClick={save}>
            {rename.isPending ? "Saving…" : "Save"}
          </Button>
        </>
      }
    >
      <label className="grid gap-1.5 text-[13px] font-medium">
        Note title
        <Input
          autoFocus
          value={text}
          onChange={(e) => setText(e.target.value.replace(/[\r\n]+/g, " "))}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              save();
            }
          }}
        />
      </label>
      {rename.isError && (
        <p role="alert" className="m-0 mt-2 text-[13px] text-danger">
          {RENAME_FAILED}
        </p>
      )}
    </Dialog>
  );
}

function RowMenu({ meeting, title, ready }: { meeting: Meeting; title: string; ready: boolean }) {
  const [open, setOpen] = useState(true);
  const [dialog, setDialog] = useState<null | "title" | "share" | "export" | "delete">(null);
  const tabs = useNoteTabActions();
  const { preparing, download } = useDownloadMeeting(meeting.id, meeting.title);
  // The delete dialog can be left while the delete runs; a refusal after it went is a notice.
  const deleteShown = useRef(false);
  deleteShown.current = dialog === "delete";
  const remove = useDeleteMeeting(meeting.id, title, () => setDialog((d) => (d === "delete" ? null : d)));
  const deleteMeeting = () =>
    remove.mutate(undefined, {
      onError: (e) => {
        if (!deleteShown.current) toast.error(deleteFailureText(e));
      },
    });
  return (
    <>
      <Menu open={open} onOpenChange={setOpen} trigger={<IconButton size="sm" tooltip={false} label={`More for ${title}`} icon={<MoreHorizontal />} />} label={title}>
        <MenuItem icon={<PanelTop />} onSelect={() => void tabs.open(meeting.id, meeting.title)}>
          Open in new tab
        </MenuItem>
        <MenuItem icon={<Pencil />} onSelect={() => setDialog("title")}>
          Edit Title
        </MenuItem>
        {ready && (
          <MenuItem icon={<Share2 />} onSelect={() => setDialog("share")}>
            Share Summary
          </MenuItem>
        )}
        {ready && (
          <MenuSub label="Export" icon={<ExternalLink />}>
            <MenuItem icon={<FileText />} disabled={preparing !== null} onSelect={() => void download("md")}>
              {preparing === "md" ? "Preparing…" : "Download Markdown (.md)"}
            </MenuItem>
            <MenuItem icon={<Download />} disabled={preparing !== null} onSelect={() => void download("pdf")}>
              {preparing === "pdf" ? "Preparing…" : "Download PDF (.pdf)"}
            </MenuItem>
            <MenuSeparator />
            <MenuItem icon={<Send />} onSelect={() => setDialog("export")}>
              To Notion, Slack or Drive…
            </MenuItem>
          </MenuSub>
        )}
        <MenuSeparator />
        <MenuItem danger icon={<Trash2 />} onSelect={() => setDialog("delete")}>
          Delete conversation
        </MenuItem>
      </Menu>
      <EditTitleDialog meetingId={meeting.id} title={meeting.title} open={dialog === "title"} onOpenChange={(o) => setDialog(o ? "title" : null)} />
      {dialog === "share" && <ShareDialog meetingId={meeting.id} open onOpenChange={(o) => setDialog(o ? "share" : null)} />}
      <ExportDialog meetingId={meeting.id} open={dialog === "export"} onOpenChange={(o) => setDialog(o ? "export" : null)} />
      <Dialog
        open={dialog === "delete"}
        onOpenChange={(o) => setDialog(o ? "delete" : null)}
        title="Delete conversation"
        description="This will permanently remove this note, its transcript, summary and to-dos. This action cannot be undone."
        width="sm"
        footer={
          <>
            <Button onClick={() => setDialog(null)}>Cancel</Button>
            <Button variant="danger" busy={remove.isPending} onClick={deleteMeeting}>
              {remove.isPending ? "Deleting…" : "Delete"}
            </Button>
          </>
        }
      >
        {remove.isError && (
          <p role="alert" className="m-0 text-sm text-danger">
            {deleteFailureText(remove.error)}
          </p>
        )}
      </Dialog>
    </>
  );
}
