// The signed-in start's first steps, begun by the main page's first, small script while the page's
// own script still loads: the connection to the service that the first reads will use, and the
// shell's answers to whether a session is stored and, when one is, to its access token. The
// account check takes these answers instead of asking again, each once.
import { invoke, isDesktop } from "../desktop";
import { apiBaseUrl } from "../env";

type StartupCommand = "auth_has_session" | "auth_access_token";

const pending = new Map<StartupCommand, Promise<unknown>>();

/** Opens the connection to the service and, on the desktop, asks the shell ahead. */
export function beginStartupCalls(): void {
  preconnect(apiBaseUrl());
  if (!isDesktop()) return;
  // The same steps the account check takes, in its order: no token is asked for (which may bring
  // up the keyring's unlock prompt) unless a session is stored.
  const hasSession = invoke("auth_has_session");
  const accessToken = hasSession.then((stored) => (stored === true ? invoke("auth_access_token") : null));
  // A failure is the taker's to handle; one never taken is nobody's.
  accessToken.catch(() => {});
  pending.set("auth_has_session", hasSession);
  pending.set("auth_access_token", accessToken);
}

/** The answer asked ahead for `command`, once; undefined when none was asked or it was taken. */
export function takeStartupAnswer(command: StartupCommand): Promise<unknown> | undefined {
  const answer = pending.get(command);
  pending.delete(command);
  return answer;
}

function preconnect(origin: string): void {
  if (!/^https?:\/\//.test(origin)) return;
  const link = document.createElement("link");
  link.rel = "preconnect";
  link.href = origin;
  // The service is read with CORS requests, which use the anonymous connection.
  link.crossOrigin = "anonymous";
  document.head.appendChild(link);
}
