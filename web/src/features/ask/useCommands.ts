// The "/" commands of the composer, read once and shared by every Ask view and the meeting's
// "Create" menu.
import { useQuery } from "@tanstack/react-query";
import { useApi } from "../../lib/api/useApi";
import { queryKeys } from "../../lib/query";
import { commandsOf } from "./commands";

/** The "/" commands and the ids of the recently run ones. */
export function useCommands() {
  const service = useApi();
  return useQuery({
    queryKey: queryKeys.chat.commands(),
    queryFn: async ({ signal }) => {
      const answer = await service.playbooks.commands(signal);
      return { commands: commandsOf.parse(answer.commands), recentIds: answer.recentIds };
    },
  });
}
