// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { desktopTokenStore } from "./tokenStore";

function installShell(answers: Record<string, unknown>) {
  const asked: string[] = [];
  window.__TEV_DESKTOP__ = true;
  window.__TEV_BRIDGE__ = {
    label: "main",
    invoke: vi.fn(async (cmd: string) => {
      asked.push(cmd);
      return answers[cmd];
    }) as never,
    transformCallback: () => 0,
  };
  return asked;
}

afterEach(() => {
  delete window.__TEV_DESKTOP__;
  delete window.__TEV_BRIDGE__;
});

describe("desktop token store", () => {
  it("takes the shell's token at start-up and asks for a new one on every later rotation", async () => {
    const asked = installShell({ auth_access_token: "held", auth_refresh: "new" });
    const store = desktopTokenStore();
    expect(await store.rotate()).toBe("held");
    expect(store.accessToken()).toBe("held");
    expect(await store.rotate()).toBe("new");
    expect(await store.rotate()).toBe("new");
    expect(asked).toEqual(["auth_access_token", "auth_refresh", "auth_refresh"]);
  });

  it("asks for a new token when the page already holds one (a sign-in before the first rotation)", async () => {
    const asked = installShell({ auth_access_token: "held", auth_refresh: "new" });
    const store = desktopTokenStore();
    store.store({ accessToken: "signed-in" });
    expect(await store.rotate()).toBe("new");
    expect(asked).toEqual(["auth_refresh"]);
  });
});
