// The first page of the home screen's meeting list, which the signed-in start can ask for beside
// the profile read, before the screen exists.
import type { QueryClient } from "@tanstack/react-query";
import type { ApiClient } from "../../lib/api/client";
import { serviceCalls } from "../../lib/api/service";
import { queryKeys } from "../../lib/query";

export const LIST_LIMIT = 100;

/** Starts reading the home list when the page opens on home; the list's own query takes it up. */
export function prefetchHomeList(queryClient: QueryClient, client: ApiClient, path: string): void {
  if (path !== "/") return;
  const params = { limit: LIST_LIMIT };
  void queryClient.prefetchQuery({
    queryKey: queryKeys.meetings.list(params),
    queryFn: ({ signal }) => serviceCalls(client).meetings.list(params, signal),
  });
}
