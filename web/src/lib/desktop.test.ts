// @vitest-environment jsdom
import { Blob as NodeBlob } from "node:buffer";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  acceptedNavigation,
  calendarWindow,
  currentWindowLabel,
  isDesktop,
  meetingBridge,
  notificationBridge,
  recorderBridge,
  RecorderError,
  saveFile,
  subscribeRecorderEvents,
  toNotificationAccess,
  toPlainError,
  toRecorderError,
} from "./desktop";

type Invoke = (cmd: string, args?: unknown, options?: unknown) => Promise<unknown>;

function installBridge(invoke: Invoke, label: unknown = "main") {
  const callbacks = new Map<number, (m: unknown) => void>();
  let next = 1;
  window.__TEV_DESKTOP__ = true;
  window.__TEV_BRIDGE__ = {
    label,
    invoke: vi.fn(invoke) as never,
    transformCallback: (fn) => {
      callbacks.set(next, fn as (m: unknown) => void);
      return next++;
    },
  };
  return callbacks;
}

afterEach(() => {
  delete window.__TEV_DESKTOP__;
  delete window.__TEV_BRIDGE__;
});

describe("desktop mode", () => {
  it.each([
    [true, true],
    ["true", false],
    [1, false],
    [undefined, false],
    [{}, false],
  ])("flag %j -> %s", (flag, expected) => {
    window.__TEV_DESKTOP__ = flag;
    expect(isDesktop()).toBe(expected);
  });

  it.each([
    ["dock", "dock"],
    ["", "main"],
    [42, "main"],
    [undefined, "main"],
  ])("window label %j reads as %s", (label, expected) => {
    installBridge(async () => null, label);
    expect(currentWindowLabel()).toBe(expected);
  });
});

describe("error wrappers", () => {
  it.each([
    [{ code: "busy", message: "Already recording" }, "busy", "Already recording"],
    [{ code: "busy" }, "busy", "The recorder did not respond."],
    [{ message: "x" }, "unknown", "x"],
    ["plain text", "unknown", "The recorder did not respond."],
    [null, "unknown", "The recorder did not respond."],
    [{ code: 7, message: "" }, "unknown", "The recorder did not respond."],
  ])("recorder error from %j", (raw, code, message) => {
    const e = toRecorderError(raw);
    expect(e).toBeInstanceOf(RecorderError);
    expect([e.name, e.code, e.message]).toEqual(["RecorderError", code, message]);
  });

  it.each([
    ["settings file is broken", "settings file is broken"],
    ["", "Tev couldn't do that."],
    [{ message: "object" }, "Tev couldn't do that."],
    [undefined, "Tev couldn't do that."],
  ])("plain error from %j", (raw, message) => {
    expect(toPlainError(raw).message).toBe(message);
  });

  it.each([
    ["authorized", "authorized"],
    ["denied", "denied"],
    ["undetermined", "undetermined"],
    ["provisional", "unavailable"],
    ["Authorized", "unavailable"],
    [null, "unavailable"],
    [{ status: "authorized" }, "unavailable"],
  ])("notification access word %j -> %s", (answer, word) => {
    expect(toNotificationAccess(answer)).toBe(word);
  });

  it("reads a failed notification command as unavailable", async () => {
    installBridge(async () => {
      throw { code: "internal" };
    });
    await expect(notificationBridge.access()).resolves.toBe("unavailable");
    await expect(notificationBridge.request()).resolves.toBe("unavailable");
  });

  it("rejects recorder and plain commands with their error values", async () => {
    installBridge(async (cmd) => {
      throw cmd === "recorder_stop" ? { code: "not_recording", message: "Nothing is recording." } : "no settings";
    });
    await expect(recorderBridge.stop()).rejects.toMatchObject({ name: "RecorderError", code: "not_recording" });
    await expect(meetingBridge.settings()).rejects.toThrow("no settings");
  });
});

describe("command arguments", () => {
  it("discards the active recording without a sessionId key", async () => {
    installBridge(async () => null);
    await recorderBridge.discard();
    const invoke = window.__TEV_BRIDGE__!.invoke as unknown as ReturnType<typeof vi.fn>;
    expect(invoke).toHaveBeenCalledWith("recorder_discard", {}, undefined);
  });

  it("sends a file's bytes with its name percent-encoded", async () => {
    installBridge(async () => null);
    // jsdom's Blob cannot give its bytes; the browser's and Node's can.
    await saveFile(new NodeBlob([new Uint8Array([1, 2, 3])]) as unknown as Blob, "Notes für Q3 review.md");
    const invoke = window.__TEV_BRIDGE__!.invoke as unknown as ReturnType<typeof vi.fn>;
    const [cmd, body, options] = invoke.mock.calls[0];
    expect(cmd).toBe("save_file");
    expect(Array.from(body as Uint8Array)).toEqual([1, 2, 3]);
    expect(options).toEqual({ headers: { "x-tev-file-name": "Notes%20f%C3%BCr%20Q3%20review.md" } });
  });

  it("turns any save failure into one message", async () => {
    installBridge(async () => {
      throw { code: "io" };
    });
    await expect(saveFile(new Blob(["x"]), "a.md")).rejects.toThrow("Couldn't save the file.");
  });

  it("asks for the local day, midnight to 24 hours later", () => {
    const { timeMin, timeMax } = calendarWindow(new Date(2026, 2, 4, 23, 30));
    expect(new Date(timeMin).getTime()).toBe(new Date(2026, 2, 4).getTime());
    expect(new Date(timeMax).getTime() - new Date(timeMin).getTime()).toBe(86_400_000);
  });
});

describe("events", () => {
  it("listens only to present callbacks, hands over the payload, and removes all at once", async () => {
    const callbacks = installBridge(async (cmd, args) => {
      if (cmd === "plugin:event|listen") return 100 + (args as { handler: number }).handler;
      return null;
    });
    const onState = vi.fn();
    const onUploadDone = vi.fn();
    const remove = await subscribeRecorderEvents({ onState, onUploadDone });
    const invoke = window.__TEV_BRIDGE__!.invoke as unknown as ReturnType<typeof vi.fn>;
    const listened = invoke.mock.calls.filter((c) => c[0] === "plugin:event|listen").map((c) => c[1]);
    expect(listened.map((a) => a.event)).toEqual(["recorder://state", "upload://done"]);
    expect(listened.every((a) => a.target.kind === "Any")).toBe(true);

    callbacks.get(listened[1].handler)!({ event: "upload://done", id: 1, payload: { sessionId: "s", meetingId: "m" } });
    expect(onUploadDone).toHaveBeenCalledWith({ sessionId: "s", meetingId: "m" });

    remove();
    const unlistened = invoke.mock.calls.filter((c) => c[0] === "plugin:event|unlisten").map((c) => c[1]);
    expect(unlistened).toEqual([
      { event: "recorder://state", eventId: 100 + listened[0].handler },
      { event: "upload://done", eventId: 100 + listened[1].handler },
    ]);
  });

  it.each([
    ["/record", "/record"],
    ["/meetings/0f8fad5b-d9cb-469f-a165-70867728950e", "/meetings/0f8fad5b-d9cb-469f-a165-70867728950e"],
    ["/meetings/0F8FAD5B-D9CB-469F-A165-70867728950E", null],
    ["/meetings/0f8fad5b-d9cb-469f-a165-70867728950e/", null],
    ["/meetings/0f8fad5b-d9cb-469f-a165-70867728950e?x=1", null],
    ["/settings", null],
    [42, null],
  ])("navigation request %j -> %j", (payload, accepted) => {
    expect(acceptedNavigation(payload)).toBe(accepted);
  });
});
