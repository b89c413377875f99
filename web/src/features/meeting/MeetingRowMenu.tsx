// A meeting row's menu in the lists: open it in a tab of its own, rename, share, export or delete.
import { Download, ExternalLink, FileText, MoreHorizontal, PanelTop, Pencil, Send, Share2, Trash2 } from "lucide-react";
import { useState } from "react";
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
  const save = () => {
    if (trimmed === "" || trimmed === title.trim()) {
      onOpenChange(false);
      return;
    }
    rename.mutate(trimmed, { onSuccess: () => onOpenChange(false) });
  };
  return (
    <Dialog
      open={open}
      onOpenChange={(o) => {
        if (rename.isPending) return;
        if (o) {
          setText(title);
          rename.reset();
        }
        onOpenChange(o);
      }}
      title="Edit title"
      width="sm"
      footer={
        <>
          <Button disabled={rename.isPending} onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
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
  const remove = useDeleteMeeting(meeting.id, title, () => setDialog(null));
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
        onOpenChange={(o) => !remove.isPending && setDialog(o ? "delete" : null)}
        title="Delete conversation"
        description="This will permanently remove this note, its transcript, summary and to-dos. This action cannot be undone."
        width="sm"
        footer={
          <>
            <Button disabled={remove.isPending} onClick={() => setDialog(null)}>
              Cancel
            </Button>
            <Button variant="danger" busy={remove.isPending} onClick={() => remove.mutate()}>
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
