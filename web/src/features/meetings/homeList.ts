// What the signed-in first screen reads, which the start can ask for beside the profile read,
// before the screen exists: the screens' own queries then find it in the cache instead of asking
// once their first frame is committed, and that frame is painted with it and not rendered again.
import type { QueryClient } from "@tanstack/react-query";
import type { ApiClient } from "../../lib/api/client";
import { serviceCalls } from "../../lib/api/service";
import { queryKeys } from "../../lib/query";

export const LIST_LIMIT = 100;
/** How long the home list's daily recaps stay fresh. */
export const RECAP_CACHE_MS = 5 * 60_000;
/** How long the person's settings read for the list's labels stay fresh. */
export const LIST_SETTINGS_MS = 5 * 60_000;

/** The desktop's time zone, which the daily recaps are asked in. */
export function deviceZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

/**
 * Starts the first screen's reads: the folders, which the signed-in shell reads on every screen,
 * and on home the meeting list, the settings its labels follow and today's recap.
 */
export function prefetchFirstScreen(queryClient: QueryClient, client: ApiClient, path: string): void {
  const calls = serviceCalls(client);
  if (path === "/") prefetchHome(queryClient, calls);
  void queryClient.prefetchQuery({
    queryKey: queryKeys.folders.list(),
    queryFn: ({ signal }) => calls.folders.list(signal),
  });
}

function prefetchHome(queryClient: QueryClient, calls: ReturnType<typeof serviceCalls>): void {
  const params = { limit: LIST_LIMIT };
  void queryClient.prefetchQuery({
    queryKey: queryKeys.meetings.list(params),
    queryFn: ({ signal }) => calls.meetings.list(params, signal),
  });
  void queryClient.prefetchQuery({
    queryKey: queryKeys.userSettings(),
    queryFn: ({ signal }) => calls.account.settings(signal),
  });
  const zone = deviceZone();
  void queryClient.prefetchQuery({
    queryKey: queryKeys.recaps.today(zone),
    queryFn: ({ signal }) => calls.recaps.today(zone, signal),
    retry: false,
  });
}
