import { describe, expect, it } from "vitest";
import { appPath, httpUrl, secureUrl } from "./links";

describe("outside addresses", () => {
  it.each([
    ["https://example.com/a?b=1", "https://example.com/a?b=1"],
    ["http://example.com", "http://example.com/"],
    ["  https://example.com/x  ", "https://example.com/x"],
    ["javascript:alert(1)", null],
    ["JavaScript:alert(1)", null],
    ["data:text/html,<script>", null],
    ["file:///etc/passwd", null],
    ["tevlumen://oauth/callback", null],
    ["/relative", null],
    ["", null],
    [42, null],
  ])("%j -> %j", (value, expected) => {
    expect(httpUrl(value)).toBe(expected);
  });
});

describe("redirect targets", () => {
  it.each([
    ["/meetings/1", "/meetings/1"],
    ["/", "/"],
    ["/settings?tab=a#x", "/settings?tab=a#x"],
    ["//evil.example/x", null],
    ["/\\evil.example", null],
    ["https://evil.example/", null],
    ["meetings", null],
    ["/a\nb", null],
    [undefined, null],
  ])("%j -> %j", (value, expected) => {
    expect(appPath(value)).toBe(expected);
  });
});

describe("secure addresses", () => {
  it.each([
    ["https://storage.example.com/put?sig=1", false, "https://storage.example.com/put?sig=1"],
    ["http://storage.example.com/put", false, null],
    ["http://storage.example.com/put", true, null],
    ["http://127.0.0.1:9000/put", false, null],
    ["http://127.0.0.1:9000/put", true, "http://127.0.0.1:9000/put"],
    ["http://localhost/put", true, "http://localhost/put"],
    ["http://[::1]:8080/put", true, "http://[::1]:8080/put"],
    ["ftp://example.com/x", true, null],
    [null, true, null],
  ])("%j (development build: %s) -> %j", (value, development, expected) => {
    expect(secureUrl(value, development)).toBe(expected);
  });
});
