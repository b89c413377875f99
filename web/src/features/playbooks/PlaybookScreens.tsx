import { Placeholder } from "../../components/Placeholder";

export interface PlaybooksSearch {
  tab?: "discover" | "mine";
  category?: string;
  q?: string;
  layout?: "list" | "grid";
}

/** "/playbooks". */
export function PlaybooksScreen({ search: _search }: { search: PlaybooksSearch }) {
  return <Placeholder title="Playbooks" />;
}

/** "/playbooks/new". */
export function PlaybookNewScreen() {
  return <Placeholder title="New playbook" />;
}

/** "/playbooks/$playbookId". */
export function PlaybookScreen({ playbookId: _id }: { playbookId: string }) {
  return <Placeholder title="Playbook" />;
}

/** "/playbooks/$playbookId/edit". */
export function PlaybookEditScreen({ playbookId: _id }: { playbookId: string }) {
  return <Placeholder title="Edit playbook" />;
}

/** "/playbooks/shared/$token". */
export function SharedPlaybookScreen({ token: _token }: { token: string }) {
  return <Placeholder title="Shared playbook" />;
}
