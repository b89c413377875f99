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
  });

  it("is the build setting when the shell names no test service", async () => {
    const env = await freshEnv();
    expect(env.apiBaseUrl()).toBe(String(import.meta.env.VITE_API_BASE_URL ?? "").replace(/\/+$/, ""));
  });

  it("follows a test service the shell names, for the API and the socket alike", async () => {
    (window as WithTestService).__TEV_API_BASE_URL__ = "https://127.0.0.1:4443/";
    const env = await freshEnv();
    expect(env.apiBaseUrl()).toBe("https://127.0.0.1:4443");
    expect(env.socketUrl()).toBe("https://127.0.0.1:4443");
    expect(env.apiUrl("meetings")).toBe("https://127.0.0.1:4443/v1/meetings");
  });

  it("ignores a value that is not an address text", async () => {
    (window as WithTestService).__TEV_API_BASE_URL__ = { href: "https://elsewhere" };
    const env = await freshEnv();
    expect(env.apiBaseUrl()).not.toContain("elsewhere");
  });
});
