import { describe, expect, it } from "vitest";
import { offersDesktopApp } from "./browserOffer";

describe("desktop app offer in a plain browser", () => {
  it.each([
    { name: "a Linux desktop", b: { platform: "Linux x86_64", userAgent: "Mozilla/5.0 (X11; Linux x86_64)", maxTouchPoints: 0 }, offered: true },
    { name: "a Linux laptop with a touch pad reporting one point", b: { platform: "Linux x86_64", maxTouchPoints: 1 }, offered: true },
    { name: "client hints naming Linux", b: { platform: "", hintPlatform: "Linux", maxTouchPoints: 0 }, offered: true },
    { name: "a Linux touch screen", b: { platform: "Linux x86_64", maxTouchPoints: 10 }, offered: false },
    { name: "an Android phone", b: { platform: "Linux armv81", userAgent: "Mozilla/5.0 (Linux; Android 14; Pixel 8)", maxTouchPoints: 5 }, offered: false },
    { name: "an Android tablet in desktop mode", b: { platform: "Linux aarch64", hintPlatform: "Android", maxTouchPoints: 0 }, offered: false },
    { name: "a Windows desktop", b: { platform: "Win32", userAgent: "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", maxTouchPoints: 0 }, offered: false },
    { name: "a Mac", b: { platform: "MacIntel", maxTouchPoints: 0 }, offered: false },
    { name: "nothing reported", b: {}, offered: false },
  ])("$name: $offered", ({ b, offered }) => {
    expect(offersDesktopApp(b)).toBe(offered);
  });
});
