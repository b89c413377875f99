// "Create" on the meeting page: makes a file from this note by running a file playbook in the
// meeting's Ask dock.
import { useNavigate } from "@tanstack/react-router";
import { BookOpen, ChevronDown, FilePlus2, Plus, RotateCcw, Sparkles } from "lucide-react";
import { Fragment } from "react";
import { Button, Menu, MenuItem, MenuLabel, MenuSeparator, Spinner } from "../../../components/ui";
import { handToDock } from "../../ask/dockRequest";
import { useCommands } from "../../ask/useCommands";
import type { PageState } from "../pageState";
import { createBlock, fileCommandGroups } from "./createMenu";
import { useArtifactsOffered, useCatalog, useNewFileTheme } from "./useFiles";

export function CreateMenu({ meetingId, state }: { meetingId: string; state: PageState }) {
  const offered = useArtifactsOffered();
  const catalog = useCatalog();
  const commands = useCommands();
  const fileTheme = useNewFileTheme();
  const navigate = useNavigate();
  if (!offered || catalog.data?.available === false) return null;

  const blocked = createBlock(state);
  const groups = fileCommandGroups(commands.data?.commands ?? []);
  const choose = (command: (typeof groups)[number]["commands"][number]) => {
    void fileTheme(command).then((theme) => handToDock({ meetingId, command, theme }));
  };

  return (
    <Menu
      label="Make a file from this note"
      trigger={
        <Button size="sm">
          <FilePlus2 />
          Create
          <ChevronDown className="text-muted" />
        </Button>
      }
    >
      <MenuLabel>Make a file from this note</MenuLabel>
      {blocked ? (
        <p className="m-0 max-w-64 px-2 py-1.5 text-[13px] text-muted">{blocked}</p>
      ) : commands.isPending ? (
        <p role="status" className="m-0 flex items-center gap-2 px-2 py-1.5 text-[13px] text-muted">
          <Spinner /> Loading playbooks…
        </p>
      ) : commands.isError ? (
        <MenuItem icon={<RotateCcw />} onSelect={() => void commands.refetch()}>
          Couldn’t load playbooks. Try again
        </MenuItem>
      ) : groups.length === 0 ? (
        <>
          <p className="m-0 max-w-64 px-2 py-1.5 text-[13px] text-muted">None of your playbooks make files yet.</p>
          <MenuItem icon={<Plus />} onSelect={() => void navigate({ to: "/playbooks/new" })}>
            Create a playbook
          </MenuItem>
        </>
      ) : (
        groups.map((g) => (
          <Fragment key={g.kind}>
            <MenuLabel>{g.label}</MenuLabel>
            {g.commands.map((c) => (
              <MenuItem key={c.id} icon={<Sparkles />} disabled={c.missingToolkits.length > 0} onSelect={() => choose(c)}>
                {c.name}
              </MenuItem>
            ))}
          </Fragment>
        ))
      )}
      {!blocked && (
        <>
          <MenuSeparator />
          <MenuItem icon={<BookOpen />} onSelect={() => void navigate({ to: "/playbooks", search: { category: "create" } as never })}>
            Browse Create playbooks
          </MenuItem>
        </>
      )}
    </Menu>
  );
}
