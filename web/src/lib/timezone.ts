// Sends the device's time zone to the service when the person has not chosen one by hand.
import type { ApiClient } from "./api/client";
import type { Profile } from "./api/tokens";
import { chosenTimezone } from "./storage";

const sentFor = new Set<string>();

export function isKnownTimeZone(zone: string): boolean {
  try {
    new Intl.DateTimeFormat("en-US", { timeZone: zone });
    return true;
  } catch {
    return false;
  }
}

function profileZone(profile: Profile): string {
  const inner = profile.profile as { timezone?: unknown } | undefined;
  const zone = typeof profile.timezone === "string" ? profile.timezone : typeof inner?.timezone === "string" ? inner.timezone : "";
  return zone.trim();
}

/** Runs when the profile changes; `person` is the person's id (null when unknown). */
export async function syncDeviceTimeZone(
  client: ApiClient,
  person: string | null,
  profile: Profile,
  deviceZone: string = Intl.DateTimeFormat().resolvedOptions().timeZone,
): Promise<void> {
  const key = person ?? "me";
  if (chosenTimezone(person) !== null) return;
  if (!deviceZone || !isKnownTimeZone(deviceZone)) return;
  if (deviceZone === profileZone(profile)) return;
  if (sentFor.has(key)) return;
  sentFor.add(key);
  try {
    await client.request("/users/me", {
      method: "PATCH",
      body: JSON.stringify({ timezone: deviceZone, timezone_source: "device" }),
    });
  } catch {
    sentFor.delete(key); // a later change tries again
  }
}

/** For tests: forget what was sent since the page loaded. */
export function resetTimeZoneSync(): void {
  sentFor.clear();
}
