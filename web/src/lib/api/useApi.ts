import { useMemo } from "react";
import { useAuth } from "../auth/AuthProvider";
import { serviceCalls, type ServiceCalls } from "./service";

/** The service's calls through the signed-in client. */
export function useApi(): ServiceCalls {
  const { apiClient } = useAuth();
  return useMemo(() => serviceCalls(apiClient), [apiClient]);
}
