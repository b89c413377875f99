// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";

type WithTestService = { __TEV_API_BASE_URL__?: unknown };

async function freshEnv() {
  vi.resetModules();
  return import("./env");
}

describe("the service address", () => {
  afterEach(() => {
    delete (window as WithTestService).__TEV_API_BASE_URL__;
    vi.unstubAllEnvs();
  });

  // Expected addresses are written out by hand from web/.env and the stubbed settings.
  it.each([
    {
      name: "the build's settings (web/.env), the socket on the API address",
      testService: undefined,
      settings: {},
      api: "https://api.tevlumen.ai",
      socket: "https://api.tevlumen.ai",
      meetings: "https://api.tevlumen.ai/v1/meetings",
    },
    {
      name: "settings with blanks and trailing slashes, and a socket of its own",
      testService: undefined,
      settings: { VITE_API_BASE_URL: "  https://api.example.test//  ", VITE_SOCKET_URL: " wss://live.example.test/ " },
      api: "https://api.example.test",
      socket: "wss://live.example.test",
      meetings: "https://api.example.test/v1/meetings",
    },
    {
      name: "a test service the shell names, for the API and the socket alike",
      testService: "https://127.0.0.1:4443/",
      settings: { VITE_SOCKET_URL: "wss://live.example.test" },
      api: "https://127.0.0.1:4443",
      socket: "https://127.0.0.1:4443",
      meetings: "https://127.0.0.1:4443/v1/meetings",
    },
    {
      name: "a test service value that is not an address text",
      testService: { href: "https://elsewhere" },
      settings: {},
      api: "https://api.tevlumen.ai",
      socket: "https://api.tevlumen.ai",
      meetings: "https://api.tevlumen.ai/v1/meetings",
    },
    {
      name: "a blank test service",
      testService: "   ",
      settings: {},
      api: "https://api.tevlumen.ai",
      socket: "https://api.tevlumen.ai",
      meetings: "https://api.tevlumen.ai/v1/meetings",
    },
  ])("$name", async ({ testService, settings, api, socket, meetings }) => {
    if (testService !== undefined) (window as WithTestService).__TEV_API_BASE_URL__ = testService;
    for (const [name, value] of Object.entries(settings)) vi.stubEnv(name, value);
    const env = await freshEnv();
    expect(env.apiBaseUrl()).toBe(api);
    expect(env.socketUrl()).toBe(socket);
    expect(env.apiUrl("meetings")).toBe(meetings);
    expect(env.apiUrl("/meetings")).toBe(meetings);
    expect(env.publicWebUrl()).toBe("https://app.tevlumen.ai");
  });
});
