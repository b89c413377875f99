// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ApiClient } from "./api/client";
import { ApiError } from "./api/errors";
import { KEYS } from "./storage";
import { resetTimeZoneSync, syncDeviceTimeZone } from "./timezone";

function client(fail = false) {
  const request = vi.fn(async () => {
    if (fail) throw new ApiError("down", 503);
    return undefined;
  });
  return { client: { request, stream: vi.fn() } as unknown as ApiClient, request };
}

afterEach(() => {
  resetTimeZoneSync();
  localStorage.clear();
});

describe("device time zone", () => {
  it.each([
    ["a new zone is sent", { timezone: "UTC" }, "Europe/Berlin", null, 1],
    ["the profile's zone is not", { timezone: " Europe/Berlin " }, "Europe/Berlin", null, 0],
    ["the zone of the profile member counts too", { profile: { timezone: "Europe/Berlin" } }, "Europe/Berlin", null, 0],
    ["an unknown zone is not", { timezone: "UTC" }, "Mars/Olympus", null, 0],
    ["a zone chosen by hand wins", { timezone: "UTC" }, "Europe/Berlin", "Asia/Tokyo", 0],
  ])("%s", async (_name, profile, device, chosen, sends) => {
    if (chosen) localStorage.setItem(`${KEYS.timezoneChosenPrefix}u1`, chosen);
    const { client: c, request } = client();
    await syncDeviceTimeZone(c, "u1", profile, device);
    expect(request).toHaveBeenCalledTimes(sends);
    if (sends) {
      expect(request).toHaveBeenCalledWith("/users/me", {
        method: "PATCH",
        body: JSON.stringify({ timezone: device, timezone_source: "device" }),
      });
    }
  });

  it("sends once per person per page load, and again after a failure", async () => {
    const failing = client(true);
    await syncDeviceTimeZone(failing.client, "u1", { timezone: "UTC" }, "Europe/Berlin");
    const ok = client();
    await syncDeviceTimeZone(ok.client, "u1", { timezone: "UTC" }, "Europe/Berlin");
    await syncDeviceTimeZone(ok.client, "u1", { timezone: "UTC" }, "Europe/Berlin");
    expect([failing.request.mock.calls.length, ok.request.mock.calls.length]).toEqual([1, 1]);
  });
});
