// @vitest-environment node
// Imports run one way: entry pages -> app -> features and screens -> shell -> components -> lib.
// A file may import its own layer or a lower one, never a higher one. Between two features the
// imports run one way too: a feature may use another's widgets, but not the other way round as well.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { describe, expect, it } from "vitest";

const SRC = __dirname;

const RANK: Record<string, number> = {
  lib: 0,
  components: 1,
  shell: 2,
  features: 3,
  screens: 3,
  app: 4,
  entry: 5,
};

/** The layer of a path relative to src, or null for a path outside every layer. */
function layerOf(path: string): string | null {
  const parts = path.split("/");
  if (parts.length === 1) return /^(main\.tsx|dock\.tsx|signIn\.ts|start\.ts)$/.test(parts[0]) ? "entry" : null;
  return parts[0] in RANK ? parts[0] : null;
}

function allowed(from: string, to: string): boolean {
  const a = layerOf(from);
  const b = layerOf(to);
  if (a === null || b === null) return false;
  return RANK[b] <= RANK[a];
}

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = join(dir, e.name);
    if (e.isDirectory()) return sources(full);
    return /\.tsx?$/.test(e.name) && !e.name.endsWith(".d.ts") ? [full] : [];
  });
}

/** The feature a path relative to src belongs to, or null outside features/. */
function featureOf(path: string): string | null {
  const parts = path.split("/");
  return parts[0] === "features" && parts.length > 2 ? parts[1] : null;
}

/** Pairs of features that import each other, each with one import of either direction. */
function mutualFeatures(edges: readonly [string, string][]): string[] {
  const first = new Map<string, string>();
  for (const [from, to] of edges) {
    const a = featureOf(from);
    const b = featureOf(to);
    if (a === null || b === null || a === b) continue;
    const key = `${a} -> ${b}`;
    if (!first.has(key)) first.set(key, `${from} -> ${to}`);
  }
  const pairs: string[] = [];
  for (const [key, example] of first) {
    const [a, b] = key.split(" -> ");
    const back = first.get(`${b} -> ${a}`);
    if (back !== undefined && a < b) pairs.push(`${a} <-> ${b} (${example}; ${back})`);
  }
  return pairs.sort();
}

const EXTENSIONS = ["", ".ts", ".tsx", "/index.ts", "/index.tsx"];

function resolveImport(from: string, target: string): string | null {
  const base = resolve(dirname(from), target);
  for (const ext of EXTENSIONS) {
    try {
      if (statSync(base + ext).isFile()) return base + ext;
    } catch {
      // try the next spelling
    }
  }
  return null;
}

const IMPORT = /(?:\bfrom\s*|\bimport\s*\(?\s*)["'](\.{1,2}\/[^"']*)["']/g;

/** Every relative import in src, as [importer, imported] paths relative to src. */
function importGraph(): { edges: [string, string][]; unresolved: string[] } {
  const edges: [string, string][] = [];
  const unresolved: string[] = [];
  const rel = (p: string) => relative(SRC, p).split(sep).join("/");
  for (const file of sources(SRC)) {
    for (const match of readFileSync(file, "utf8").matchAll(IMPORT)) {
      const target = resolveImport(file, match[1]);
      // Style sheets are bundled where they are imported; only modules form the layers.
      if (target && !/\.tsx?$/.test(target)) continue;
      if (target) edges.push([rel(file), rel(target)]);
      else unresolved.push(`${rel(file)} -> ${match[1]}`);
    }
  }
  return { edges, unresolved };
}

describe("layering rule", () => {
  it.each([
    ["app/router.tsx", "features/ask/AskScreen.tsx", true],
    ["features/meetings/HomeScreen.tsx", "shell/RightPanel.tsx", true],
    ["features/ask/AskScreen.tsx", "features/meeting/MeetingPage.tsx", true],
    ["shell/hooks.ts", "lib/storage.ts", true],
    ["main.tsx", "app/router.tsx", true],
    ["signIn.ts", "main.tsx", true],
    ["features/meetings/HomeScreen.tsx", "app/router.tsx", false],
    ["lib/api/useApi.ts", "app/router.tsx", false],
    ["lib/api/useApi.ts", "features/ask/chat.ts", false],
    ["lib/api/useApi.ts", "shell/hooks.ts", false],
    ["lib/api/useApi.ts", "components/ui/Button.tsx", false],
    ["shell/RightPanel.tsx", "features/ask/chat.ts", false],
    ["components/ui/Button.tsx", "shell/hooks.ts", false],
    ["app/router.tsx", "main.tsx", false],
    ["features/ask/chat.ts", "elsewhere/thing.ts", false],
  ])("%s importing %s is allowed: %s", (from, to, ok) => {
    expect(allowed(from, to)).toBe(ok);
  });
});

describe("features that import each other", () => {
  it.each<[string, [string, string][], string[]]>([
    ["one way", [["features/meeting/MeetingPage.tsx", "features/ask/DockLauncher.tsx"]], []],
    [
      "both ways, through any files",
      [
        ["features/meeting/MeetingPage.tsx", "features/ask/DockLauncher.tsx"],
        ["features/ask/Blocks.tsx", "features/meeting/files/FileCard.tsx"],
      ],
      ["ask <-> meeting (features/ask/Blocks.tsx -> features/meeting/files/FileCard.tsx; features/meeting/MeetingPage.tsx -> features/ask/DockLauncher.tsx)"],
    ],
    [
      "inside one feature, or to and from lib",
      [
        ["features/ask/Blocks.tsx", "features/ask/useChat.ts"],
        ["features/ask/useChat.ts", "features/ask/Blocks.tsx"],
        ["features/ask/useChat.ts", "lib/api/useApi.ts"],
      ],
      [],
    ],
    [
      "a chain is not a pair",
      [
        ["features/a/x.ts", "features/b/y.ts"],
        ["features/b/y.ts", "features/c/z.ts"],
        ["features/c/z.ts", "features/a/x.ts"],
      ],
      [],
    ],
  ])("%s", (_, edges, pairs) => {
    expect(mutualFeatures(edges)).toEqual(pairs);
  });
});

describe("import graph of the pages", () => {
  const { edges, unresolved } = importGraph();

  it("reads the imports it checks", () => {
    // The scanner must see the router's lazy imports and multi-line imports, or the check below proves nothing.
    expect(edges).toContainEqual(["app/router.tsx", "features/ask/AskScreen.tsx"]);
    expect(edges.filter(([from]) => from.startsWith("features/")).length).toBeGreaterThan(100);
    expect(unresolved).toEqual([]);
  });

  it("has no two features that import each other", () => {
    expect(mutualFeatures(edges)).toEqual([]);
  });

  it("has no import that runs upward", () => {
    const upward = edges.filter(([from, to]) => !allowed(from, to)).map(([from, to]) => `${from} -> ${to}`);
    expect(upward).toEqual([]);
  });
});
