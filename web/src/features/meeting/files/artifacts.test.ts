// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { ApiError } from "../../../lib/api/errors";
import { artifactSchema } from "../../../lib/api/readers";
import {
  actionErrorText,
  altText,
  canRetry,
  factsLine,
  groupVersions,
  kindOf,
  phaseOf,
  progressText,
  readCatalog,
  reviseText,
  sizeText,
  THEMES,
  themeForNewFile,
  themeName,
  versionLabel,
} from "./artifacts";

const file = (fields: Record<string, unknown>) => artifactSchema.parse({ id: "f", title: "Launch", status: "ready", ...fields });

describe("kinds and phases", () => {
  it.each([
    [{ skill: "slides", kind: "pdf" }, "slides"],
    [{ kind: "pdf" }, "pdf_report"],
    [{ kind: "png" }, "infographic"],
    [{ kind: "zip" }, "file"],
    [{}, "file"],
  ])("%j is %s", (fields, kind) => expect(kindOf(file(fields))).toBe(kind));

  it.each([
    ["queued", "creating"],
    ["rendering", "creating"],
    ["ready", "ready"],
    ["failed", "failed"],
    ["cancelled", "gone"],
    ["exploded", "other"],
  ])("%s -> %s", (status, phase) => expect(phaseOf(file({ status }).status)).toBe(phase));

  it.each([
    [{ status: "queued", skill: "slides" }, "Getting started…"],
    [{ status: "generating", kind: "docx" }, "Writing your document…"],
    [{ status: "rendering", skill: "slides" }, "Designing your slides…"],
    [{ status: "rendering", skill: "infographic" }, "Drawing your infographic…"],
    [{ status: "rendering", kind: "pdf" }, "Laying out your report…"],
    [{ status: "whatever" }, "Making your file…"],
  ])("progress of %j", (fields, text) => expect(progressText(file(fields))).toBe(text));

  it.each([
    [{ status: "failed", error: "render_failed" }, true],
    [{ status: "failed", error: "cancelled" }, false],
    [{ status: "failed", error: "unsupported_script" }, false],
    [{ status: "ready", error: null }, false],
  ])("retry of %j: %s", (fields, retry) => expect(canRetry(file(fields))).toBe(retry));
});

describe("versions", () => {
  it("groups by root, newest revision first, groups by their newest version's creation", () => {
    const files = [
      file({ id: "a1", root_id: "a1", revision: 1, created_at: "2026-12-01T10:00:00Z" }),
      file({ id: "b1", revision: 1, created_at: "2026-12-02T10:00:00Z" }),
      file({ id: "a2", root_id: "a1", revision: 2, created_at: "2026-12-03T10:00:00Z" }),
      file({ id: "c1", revision: 1, created_at: "2026-12-02T10:00:00Z" }),
    ];
    const groups = groupVersions(files);
    expect(groups.map((g) => g.versions.map((v) => v.id))).toEqual([["a2", "a1"], ["b1"], ["c1"]]);
    expect(versionLabel(groups[0].versions[0], true)).toBe("Version 2 · Latest");
    expect(versionLabel(file({ revision: 0 }), false)).toBe("Version 1");
  });

  it("breaks a revision tie by the newest creation", () => {
    const groups = groupVersions([
      file({ id: "x", root_id: "r", revision: 2, created_at: "2026-12-01T10:00:00Z" }),
      file({ id: "y", root_id: "r", revision: 2, created_at: "2026-12-01T11:00:00Z" }),
    ]);
    expect(groups[0].versions.map((v) => v.id)).toEqual(["y", "x"]);
  });
});

describe("facts", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1024 * 1024 - 1, "1023 KB"],
    [1.5 * 1024 * 1024, "1.5 MB"],
    [25 * 1024 * 1024, "25 MB"],
  ])("size %d -> %s", (bytes, text) => expect(sizeText(bytes)).toBe(text));

  it("joins label, pages, theme and size", () => {
    const f = file({ skill: "slides", page_count: 1, theme: "ink", size_bytes: 2048 });
    expect(factsLine(f, THEMES, { label: true })).toBe("Slides · 1 slide · Ink · 2 KB");
    expect(factsLine(file({ kind: "pdf", page_count: 3 }), THEMES, { size: false })).toBe("3 pages");
  });

  it.each([
    [{ alt_text: "A chart", title: "x" }, "A chart"],
    [{ skill: "infographic", title: "Q4" }, "Infographic: Q4"],
    [{ title: " " }, "File"],
  ])("alternative text of %j", (fields, text) => expect(altText(file(fields))).toBe(text));

  it("keeps a thumbnail only when it is http(s)", () => {
    expect(file({ thumbnail_url: "javascript:alert(1)" }).thumbnail_url).toBeNull();
    expect(file({ thumbnail_url: "https://cdn.example/t.png" }).thumbnail_url).toBe("https://cdn.example/t.png");
  });

  it("asks Ask to revise with the title's white space collapsed", () => {
    expect(reviseText(file({ skill: "slides", title: " Q4 \n plan " }))).toBe("Revise “Q4 plan” (slides): ");
    expect(reviseText(file({ kind: "docx", title: "" }))).toBe("Revise “this file” (document): ");
  });
});

describe("catalog and themes", () => {
  it("drops invalid and duplicate entries and ignores short colours", () => {
    const catalog = readCatalog({
      skills: [{ id: "slides", name: "Decks" }, { id: "slides", name: "Again" }, { id: "video", name: "No" }, { id: "document" }],
      themes: [{ id: "ink", name: "Night", background: "#000", accent: "#123456" }, { id: "rainbow" }],
    });
    expect(catalog.available).toBe(true);
    expect(catalog.skills.map((s) => [s.id, s.name, s.defaultTheme])).toEqual([["slides", "Decks", "clay"]]);
    expect(catalog.themes).toEqual([{ id: "ink", name: "Night", dark: true, background: "#181818", accent: "#123456", text: "#F2EFEA" }]);
    expect(readCatalog({ skills: [], themes: [] }).available).toBe(false);
    expect(readCatalog(null).skills).toHaveLength(4);
  });

  it.each([
    ["the person's last choice wins over the playbook's theme", "ink", "sand", "slate", "sand"],
    ["without a choice, the playbook's theme", "ink", null, "slate", "ink"],
    ["without either, the kind's default", null, null, "slate", "slate"],
    ["without anything, clay", null, null, null, "clay"],
  ] as const)("theme for a new file: %s", (_name, playbook, chosen, kind, theme) => expect(themeForNewFile(playbook, chosen, kind)).toBe(theme));

  it("names a theme as the catalog does, by the built-in name where it is silent", () => {
    const catalog = readCatalog({ skills: [], themes: [{ id: "ink", name: "Midnight" }] }).themes;
    expect([themeName("ink", catalog), themeName("sand", catalog), themeName(null, catalog)]).toEqual(["Midnight", "Sand", null]);
  });
});

describe("failures of a file action", () => {
  const api = (status: number, message: string, code?: string) => new ApiError(message, status, undefined, code);
  it.each([
    [api(409, "busy", "artifact_busy"), "You already have 3 files being made. Try again when one is ready."],
    [api(429, ""), "That’s a lot of tries in a row. Wait a moment, then try again."],
    [api(400, "", "artifact_not_retryable"), "Trying again won’t help with this file."],
    [api(409, "x", "artifact_not_ready"), "That file isn’t ready yet."],
    [api(404, "Not found", "not_found"), "That file isn’t there any more."],
    [api(503, "off", "artifacts_unavailable"), null],
    [api(500, ""), "Couldn’t delete the file. Try again."],
  ])("%#", (error, text) => expect(actionErrorText(error, "Couldn’t delete the file. Try again.")).toBe(text));
});
