// Reading and changing playbooks.
import { useQuery } from "@tanstack/react-query";
import type { PlaybookReadParams } from "../../lib/api/service";
import { useService } from "../ask/useChat";
import { commandsOf } from "../ask/commands";

export const playbookKeys = {
  all: () => ["playbooks"] as const,
  lists: () => ["playbooks", "list"] as const,
  list: (params: PlaybookReadParams) => ["playbooks", "list", params] as const,
  detail: (id: string) => ["playbooks", "detail", id] as const,
  commands: () => ["playbooks", "commands"] as const,
  shared: (token: string) => ["playbooks", "shared", token] as const,
};

export function usePlaybookList(params: PlaybookReadParams) {
  const service = useService();
  return useQuery({ queryKey: playbookKeys.list(params), queryFn: ({ signal }) => service.playbooks.list(params, signal) });
}

export function usePlaybook(id: string, enabled = true) {
  const service = useService();
  return useQuery({
    queryKey: playbookKeys.detail(id),
    queryFn: ({ signal }) => service.playbooks.detail(id, signal),
    enabled,
    retry: (count, error) => !((error as { status?: number }).status === 400 || (error as { status?: number }).status === 404) && count < 1,
  });
}

/** The "/" commands and the ids of the recently run ones. */
export function useCommands() {
  const service = useService();
  return useQuery({
    queryKey: playbookKeys.commands(),
    queryFn: async ({ signal }) => {
      const answer = await service.playbooks.commands(signal);
      return { commands: commandsOf.parse(answer.commands), recentIds: answer.recentIds };
    },
  });
}

export function useSharedPlaybook(token: string) {
  const service = useService();
  return useQuery({ queryKey: playbookKeys.shared(token), queryFn: ({ signal }) => service.playbooks.shared(token, signal), retry: false });
}
