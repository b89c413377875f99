import { describe, expect, it } from "vitest";
import {
  ApiError,
  apiErrorFrom,
  DesktopAuthError,
  desktopSignInError,
  errorCode,
  errorField,
  isSessionRefusal,
  isTransientFailure,
  readApiError,
  toDesktopAuthError,
} from "./errors";

describe("ApiError from an error answer", () => {
  it.each([
    ["error object with message and numeric code", { error: { message: "x", code: 42 } }, "Bad Request", "x", "42"],
    ["error object with text code", { error: { message: "Nope", code: "run_capped" } }, "", "Nope", "run_capped"],
    ["blank error message falls to top-level message", { error: { message: "  " }, message: "top" }, "", "top", undefined],
    ["top-level message wins over error text", { message: "m", error: "e" }, "", "m", undefined],
    ["error text", { error: "y" }, "", "y", undefined],
    ["blank texts fall to the status text", { error: " ", message: "" }, "Service Unavailable", "Service Unavailable", undefined],
    ["no body, no status text", undefined, "", "Request failed", undefined],
    ["a list body", ["x"], "Teapot", "Teapot", undefined],
  ])("%s", (_name, body, statusText, message, code) => {
    const e = apiErrorFrom(500, statusText, body);
    expect(e).toBeInstanceOf(ApiError);
    expect([e.name, e.message, e.code, e.status]).toEqual(["ApiError", message, code, 500]);
  });

  it.each([
    ["", 500, "Internal Server Error", "Internal Server Error"],
    ["<html>oops</html>", 502, "Bad Gateway", "Bad Gateway"],
    ['{"error":{"message":"Slow down","code":"rate"}}', 429, "Too Many Requests", "Slow down"],
  ])("reads the body %j of a %i answer", async (body, status, statusText, message) => {
    const e = await readApiError(new Response(body, { status, statusText }));
    expect(e.message).toBe(message);
    expect(e.status).toBe(status);
    if (body.startsWith("<") || body === "") expect(e.body).toBeUndefined();
  });

  it("finds error codes and extra fields in the body or its error object", () => {
    const nested = new ApiError("x", 409, { error: { code: "chunk_missing", chunk_indices: [2] } });
    const top = new ApiError("x", 409, { code: "run_in_flight", retry_after: 30 });
    expect([errorCode(nested), errorField(nested, "chunk_indices")]).toEqual(["chunk_missing", [2]]);
    expect([errorCode(top), errorField(top, "retry_after")]).toEqual(["run_in_flight", 30]);
    expect(errorCode(new ApiError("x", 400, undefined, "own"))).toBe("own");
  });
});

describe("shell sign-in failures", () => {
  it.each([
    [{ code: "network" }, "network", undefined, true],
    [{ code: "api", status: 422, body: { message: "bad" } }, "api", 422, false],
    [{ code: "api", status: "422" }, "api", undefined, false],
    [{ code: "expired" }, "expired", undefined, false],
    [{ code: "mystery" }, "bad_response", undefined, false],
    ["network", "bad_response", undefined, false],
    [null, "bad_response", undefined, false],
  ])("%j becomes %s", (raw, code, status, transient) => {
    const e = toDesktopAuthError(raw);
    expect([e.name, e.code, e.status, e.transient]).toEqual(["DesktopAuthError", code, status, transient]);
  });

  it("keeps its fixed message per code", () => {
    expect(new DesktopAuthError("cancelled").message).toBe("Sign-in was cancelled.");
    expect(new DesktopAuthError("network").message).toBe("Can't reach Tev right now. Check your connection and try again.");
  });

  it.each([
    [new DesktopAuthError("api", 401, { error: { message: "That code is not valid" } }), 401, "That code is not valid"],
    [new DesktopAuthError("api"), 0, "The request was turned down."],
    [new DesktopAuthError("timeout"), 0, "Sign-in took too long. Please try again."],
    [new Error(""), 0, "Sign-in failed"],
    ["??", 0, "Sign-in failed"],
  ])("is shown as an ApiError (%s)", (error, status, message) => {
    const e = desktopSignInError(error);
    expect([e.status, e.message]).toEqual([status, message]);
  });
});

describe("which failures end a session", () => {
  it.each([
    ["shell network", new DesktopAuthError("network"), true, false],
    ["shell expired", new DesktopAuthError("expired"), false, true],
    ["shell keychain", new DesktopAuthError("keychain"), false, false],
    ["service 401", new ApiError("x", 401), false, true],
    ["service 400", new ApiError("x", 400), false, true],
    ["service 403", new ApiError("x", 403), false, true],
    ["service 429", new ApiError("x", 429), true, false],
    ["service 503", new ApiError("x", 503), true, false],
    ["no answer", new TypeError("Failed to fetch"), true, false],
    ["bad answer shape", new Error("Invalid token response shape"), false, false],
  ])("%s", (_name, error, transient, refusal) => {
    expect([isTransientFailure(error), isSessionRefusal(error)]).toEqual([transient, refusal]);
  });
});
