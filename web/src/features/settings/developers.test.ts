import { describe, expect, it } from "vitest";
import { ApiError } from "../../lib/api/errors";
import { apiKeySchema, dataExportSchema } from "../../lib/api/readers";
import {
  createKeyErrorText,
  exportLine,
  exportPollInterval,
  formatSize,
  keyAccess,
  lastUsedText,
  mcpServerUrl,
  orderedScopes,
  setupSnippet,
  snippetKey,
  startExportErrorText,
  validateKeyForm,
} from "./developers";
import { connectionRedirect, rejectedLine, vocabularyCounter, vocabularyTerms, hourLabel, photoFileError } from "./options";

describe("setup snippets", () => {
  const server = mcpServerUrl("https://api.tevlumen.ai/");
  it("builds the server address from the API base", () => {
    expect(server).toBe("https://api.tevlumen.ai/v1/mcp");
    expect(mcpServerUrl("  ")).toBe("");
  });

  it.each([
    ["tev_AbC-12_x", "tev_AbC-12_x"],
    ["tev_", "<your key>"],
    ["sk_live_123", "<your key>"],
    ["tev_abc def", "<your key>"],
    [null, "<your key>"],
  ])("a new key %j goes into the snippet as %j", (key, expected) => {
    expect(snippetKey(key)).toBe(expected);
  });

  it("writes the Cursor file with the key in a bearer header", () => {
    expect(setupSnippet("cursor", server, "tev_k")).toBe(
      [
        "{",
        '  "mcpServers": {',
        '    "tev": {',
        '      "url": "https://api.tevlumen.ai/v1/mcp",',
        '      "headers": {',
        '        "Authorization": "Bearer tev_k"',
        "      }",
        "    }",
        "  }",
        "}",
      ].join("\n"),
    );
  });

  it("writes the Claude Desktop file with the key in the environment only", () => {
    const parsed = JSON.parse(setupSnippet("claude_desktop", server, "tev_k"));
    expect(parsed).toEqual({
      mcpServers: {
        tev: {
          command: "npx",
          args: ["-y", "mcp-remote", "https://api.tevlumen.ai/v1/mcp", "--header", "Authorization: Bearer ${TEV_API_KEY}"],
          env: { TEV_API_KEY: "tev_k" },
        },
      },
    });
  });

  it("writes the Claude Code command on one line", () => {
    expect(setupSnippet("claude_code", server, "<your key>")).toBe(
      'claude mcp add --transport http tev https://api.tevlumen.ai/v1/mcp --header "Authorization: Bearer <your key>"',
    );
  });
});

describe("API keys", () => {
  it.each([
    [[], "No access"],
    [["meetings:read"], "Read only"],
    [["meetings:read", "action_items:write"], "Read and write"],
  ])("scopes %j give %s", (scopes, expected) => {
    expect(keyAccess(scopes)).toBe(expected);
  });

  it("reads the last use by local days", () => {
    const now = new Date(2026, 11, 15, 10, 0).getTime();
    const at = (d: number, h = 12) => new Date(2026, 11, d, h).toISOString();
    expect(lastUsedText(null, now)).toBe("Never used");
    expect(lastUsedText(at(15, 1), now)).toBe("Used today");
    expect(lastUsedText(at(14, 23), now)).toBe("Used yesterday");
    expect(lastUsedText(at(1), now)).toBe("Used 14 days ago");
    expect(lastUsedText(new Date(2026, 10, 1).toISOString(), now)).toMatch(/^Used Nov 1$/);
    expect(lastUsedText(new Date(2025, 10, 1).toISOString(), now)).toMatch(/^Used Nov 1, 2025$/);
    expect(apiKeySchema.parse({ id: "k", name: "  " }).name).toBe("Untitled key");
  });

  it.each([
    ["x".repeat(61), ["meetings:read"], { name: "Keep the name to 60 characters." }],
    ["  ", ["meetings:read"], { name: "Give the key a name so you can tell it from the others." }],
    [` ${"x".repeat(60)} `, [], { scopes: "Pick at least one permission." }],
  ])("checks name %j with scopes %j", (name, scopes, expected) => {
    expect(validateKeyForm(name, scopes)).toEqual(expected);
  });

  it("sends the ticked scopes in the list's order and maps refusals", () => {
    expect(orderedScopes(["recaps:read", "meetings:read"])).toEqual(["meetings:read", "recaps:read"]);
    const refused = (status: number, code?: string, message = "") => new ApiError(message, status, { error: { code, message } }, code);
    expect(createKeyErrorText(refused(409, "api_key_limit_reached"))).toMatch(/^You have 10 keys/);
    expect(createKeyErrorText(refused(403, "api_keys_disabled"))).toBe("API keys aren’t available right now.");
    expect(createKeyErrorText(refused(429))).toBe("Too many tries. Wait a moment and try again.");
    expect(createKeyErrorText(refused(500))).toBe("Could not create the key. Try again.");
  });
});

describe("data export", () => {
  const now = new Date(2026, 11, 15).getTime();
  const exp = (fields: Record<string, unknown>) => dataExportSchema.parse({ id: "e", ...fields });
  it.each([
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [15 * 1024, "15 KB"],
    [5.25 * 1024 * 1024, "5.3 MB"],
    [3 * 1024 ** 3, "3.0 GB"],
  ])("%i bytes read %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it("describes each state and polls only while it is being made", () => {
    expect(exportLine(null, now)).toMatch(/^Everything in your account/);
    expect(exportLine(exp({ status: "running" }), now)).toBe("Preparing your export. This can take a few minutes, and you can leave this page.");
    expect(exportLine(exp({ status: "ready", size_bytes: 2048, expires_at: new Date(2026, 11, 22).toISOString() }), now)).toBe(
      "Your export is ready · 2.0 KB · available until Dec 22",
    );
    expect(exportLine(exp({ status: "failed", error: "disk full" }), now)).toBe("The export failed: disk full");
    expect(exportLine(exp({ status: "failed" }), now)).toBe("The export didn’t finish. Try again.");
    expect([exp({ status: "queued" }), exp({ status: "running" }), exp({ status: "ready" }), null].map(exportPollInterval)).toEqual([3000, 5000, false, false]);
  });

  it("keeps only http(s) download addresses and maps a refused start", () => {
    expect(exp({ status: "ready", download_url: "javascript:alert(1)" }).download_url).toBeNull();
    const refused = (status: number, code?: string) => new ApiError("", status, code ? { error: { code } } : {}, code);
    expect(startExportErrorText(refused(409, "export_in_progress"))).toBeNull();
    expect(startExportErrorText(refused(429))).toBe("You’ve reached today’s limit of 3 exports. Try again tomorrow.");
    expect(startExportErrorText(refused(404))).toBe("Exporting isn’t available right now.");
    expect(startExportErrorText(refused(500))).toBe("Could not start the export. Try again.");
  });
});

describe("small rules of the settings pages", () => {
  it("keeps the trimmed non-blank lines of the dictionary and counts its words", () => {
    const terms = vocabularyTerms("Tevlumen\n\n  Ada Lovelace  \r\n");
    expect(terms).toEqual(["Tevlumen", "Ada Lovelace"]);
    expect(vocabularyCounter(terms)).toBe("2 terms · 3 / 1000 words · up to 6 words per term · applies to new recordings");
    expect(rejectedLine("", "empty")).toBe("(blank) — empty");
    expect(rejectedLine("a b c d e f g", "too-many-words")).toBe("a b c d e f g — more than 6 words");
  });

  it("follows a connection's provider page only over https", () => {
    expect(connectionRedirect("https://provider.example/authorize?x=1")).toBe("https://provider.example/authorize?x=1");
    expect(connectionRedirect("http://provider.example/authorize")).toBeNull();
    expect(connectionRedirect("javascript:alert(1)")).toBeNull();
    expect(connectionRedirect(null)).toBeNull();
  });

  it("labels the recap hours and checks a photo before anything else", () => {
    expect([0, 11, 12, 20].map(hourLabel)).toEqual(["12:00 AM", "11:00 AM", "12:00 PM", "8:00 PM"]);
    expect(photoFileError({ type: "image/gif", size: 10 })).toBe("Use a JPEG, PNG, or WEBP image.");
    expect(photoFileError({ type: "image/png", size: 5_242_881 })).toBe("Photos must be 5 MB or smaller.");
    expect(photoFileError({ type: "image/webp", size: 5_242_880 })).toBeNull();
  });
});
