import { useQuery } from "@tanstack/react-query";
import { useMemo } from "react";
import { useApi } from "../../lib/api/useApi";
import { queryKeys } from "../../lib/query";
import { buildTree } from "./tree";

/** The folder list, read once and shared by every screen, and its tree. */
export function useFolders() {
  const api = useApi();
  const query = useQuery({
    queryKey: queryKeys.folders.list(),
    queryFn: ({ signal }) => api.folders.list(signal),
    staleTime: 60_000,
  });
  const tree = useMemo(() => buildTree(query.data ?? []), [query.data]);
  return { ...query, tree };
}
