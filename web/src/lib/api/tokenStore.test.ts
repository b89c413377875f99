// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { desktopTokenStore } from "./tokenStore";

/** A shell answering from `answers`, or with what `answer` gives (a throw is a failure). */
function installShell(answers: Record<string, unknown> | ((cmd: string) => unknown)) {
  const asked: string[] = [];
  window.__TEV_DESKTOP__ = true;
  window.__TEV_BRIDGE__ = {
    label: "main",
    invoke: vi.fn(async (cmd: string) => {
      asked.push(cmd);
      return typeof answers === "function" ? answers(cmd) : answers[cmd];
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

describe("the main page's start asks the shell ahead", () => {
  async function fresh() {
    vi.resetModules();
    const calls = await import("./startupCalls");
    const tokens = await import("./tokenStore");
    return { begin: calls.beginStartupCalls, store: tokens.desktopTokenStore() };
  }

  afterEach(() => {
    document.head.querySelectorAll("link[rel=preconnect]").forEach((l) => l.remove());
    delete (window as { __TEV_API_BASE_URL__?: unknown }).__TEV_API_BASE_URL__;
  });

  it.each([
    ["a stored session", { auth_has_session: true, auth_access_token: "held" }, ["auth_has_session", "auth_access_token"]],
    ["no session", { auth_has_session: false }, ["auth_has_session"]],
  ])("with %s the start-up check takes the answers once, and no token is asked for without a session", async (_name, answers, askedAhead) => {
    const asked = installShell({ ...answers, auth_refresh: "new" });
    const { begin, store } = await fresh();
    begin();
    await vi.waitFor(() => expect(asked).toEqual(askedAhead));
    expect(await store.hasSession()).toBe(answers.auth_has_session);
    if (answers.auth_has_session) expect(await store.rotate()).toBe("held");
    expect(asked).toEqual(askedAhead);
    // Only the first of each: a later check asks the shell.
    await store.hasSession();
    expect(asked).toEqual([...askedAhead, "auth_has_session"]);
  });

  it("a keyring that cannot be read: no token is asked for, and the check gets the failure", async () => {
    const asked = installShell(() => {
      throw { code: "keychain" };
    });
    const { begin, store } = await fresh();
    begin();
    await expect(store.hasSession()).rejects.toMatchObject({ code: "keychain" });
    await new Promise((r) => setTimeout(r, 0));
    expect(asked).toEqual(["auth_has_session"]);
  });

  it("opens the connection to the service, the test service's where the shell names one", async () => {
    (window as { __TEV_API_BASE_URL__?: unknown }).__TEV_API_BASE_URL__ = "https://127.0.0.1:4443/";
    const { begin } = await fresh();
    begin();
    const links = [...document.head.querySelectorAll<HTMLLinkElement>("link[rel=preconnect]")];
    expect(links.map((l) => [l.href, l.crossOrigin])).toEqual([["https://127.0.0.1:4443/", "anonymous"]]);
  });
});
