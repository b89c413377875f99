// Reading and changing playbooks.
import { useQuery } from "@tanstack/react-query";
import type { PlaybookReadParams } from "../../lib/api/service";
import { useApi } from "../../lib/api/useApi";
import { queryKeys } from "../../lib/query";

export const playbookKeys = {
  all: () => ["playbooks"] as const,
  lists: () => ["playbooks", "list"] as const,
  list: (params: PlaybookReadParams) => ["playbooks", "list", params] as const,
  detail: (id: string) => ["playbooks", "detail", id] as const,
  commands: queryKeys.chat.commands,
  shared: (token: string) => ["playbooks", "shared", token] as const,
};

export function usePlaybookList(params: PlaybookReadParams) {
  const service = useApi();
  return useQuery({ queryKey: playbookKeys.list(params), queryFn: ({ signal }) => service.playbooks.list(params, signal) });
}

export function usePlaybook(id: string, enabled = true) {
  const service = useApi();
  return useQuery({
    queryKey: playbookKeys.detail(id),
    queryFn: ({ signal }) => service.playbooks.detail(id, signal),
    enabled,
    retry: (count, error) => !((error as { status?: number }).status === 400 || (error as { status?: number }).status === 404) && count < 1,
  });
}

export function useSharedPlaybook(token: string) {
  const service = useApi();
  return useQuery({ queryKey: playbookKeys.shared(token), queryFn: ({ signal }) => service.playbooks.shared(token, signal), retry: false });
}
