import { afterEach, describe, expect, it, vi } from "vitest";
import { createApiClient } from "./client";

afterEach(() => vi.unstubAllGlobals());

describe("api client", () => {
  it("retries a request refused for a token another request already replaced, without a second refresh", async () => {
    let token = "old";
    const refreshSession = vi.fn(async () => {
      token = "new";
      return true;
    });
    // The service takes only the new token.
    const seen: string[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (_url: string, init: RequestInit) => {
        const auth = new Headers(init.headers).get("Authorization") ?? "";
        seen.push(auth);
        return new Response("{}", { status: auth === "Bearer new" ? 200 : 401 });
      }),
    );
    const client = createApiClient({ getAccessToken: () => token, refreshSession, onAuthFailure: vi.fn() });
    await client.request("/a");
    // A second request sent with the old token, answered after the refresh above.
    token = "old";
    const late = client.request("/b");
    token = "new";
    await late;
    expect(refreshSession).toHaveBeenCalledTimes(1);
    expect(seen).toEqual(["Bearer old", "Bearer new", "Bearer old", "Bearer new"]);
  });
});
