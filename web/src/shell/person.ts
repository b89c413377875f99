import { useAuth } from "../lib/auth/AuthProvider";
import { personId } from "../lib/api/tokens";

/** The signed-in person's id, as the person's stored records are keyed; null while signed out. */
export function usePersonId(): string | null {
  const { user, accessToken } = useAuth();
  return user ? personId(user, accessToken()) : null;
}
