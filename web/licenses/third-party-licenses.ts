// Builds third-party-licenses.txt: the notices of every npm package the pages ship (the
// production packages of package-lock.json, with their licence files) and of the libraries the
// desktop shell links (their Debian copyright files, listed in shell-libraries.txt). Run by the
// page build; a library whose copyright file is missing stops the build, so that no release
// goes out without its notices.
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import type { Plugin } from "vite";

interface NpmPackage {
  name: string;
  version: string;
  licence: string;
  texts: string[];
}

const LICENCE_FILE = /^(licen[cs]e|copying|notice)(\.|-|$)/i;
const RULE = "=".repeat(78);
const LINE = "-".repeat(78);

function licenceTexts(dir: string): string[] {
  return readdirSync(dir)
    .filter((name) => LICENCE_FILE.test(name))
    .sort()
    .map((name) => readFileSync(join(dir, name), "utf8").trim());
}

function licenceName(pkg: { license?: unknown; licenses?: unknown }): string {
  if (typeof pkg.license === "string") return pkg.license;
  const typed = pkg.license as { type?: unknown } | undefined;
  if (typed && typeof typed.type === "string") return typed.type;
  if (Array.isArray(pkg.licenses)) return pkg.licenses.map((l: { type?: string } | string) => (typeof l === "string" ? l : (l.type ?? ""))).join(" OR ");
  return "see the package";
}

/** The production npm packages of the lock file (one entry per name and version), by name. */
export function npmPackages(web: string): NpmPackage[] {
  const lock = JSON.parse(readFileSync(join(web, "package-lock.json"), "utf8")) as {
    packages?: Record<string, { dev?: boolean; devOptional?: boolean }>;
  };
  const seen = new Map<string, NpmPackage>();
  for (const [path, entry] of Object.entries(lock.packages ?? {})) {
    if (!path.startsWith("node_modules/") || entry.dev || entry.devOptional) continue;
    const dir = join(web, path);
    const manifest = join(dir, "package.json");
    if (!existsSync(manifest)) continue; // an optional package for another platform
    const pkg = JSON.parse(readFileSync(manifest, "utf8"));
    const key = `${pkg.name}@${pkg.version}`;
    if (seen.has(key)) continue;
    seen.set(key, { name: pkg.name, version: pkg.version, licence: licenceName(pkg), texts: licenceTexts(dir) });
  }
  return [...seen.values()].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

/** The shell's libraries: the package names of the list, each with its copyright file. */
export function shellLibraries(listFile: string, docRoot = "/usr/share/doc"): Array<{ name: string; text: string }> {
  const names = readFileSync(listFile, "utf8")
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line && !line.startsWith("#"));
  return names.map((name) => {
    const file = join(docRoot, name, "copyright");
    if (!existsSync(file)) {
      throw new Error(`third-party-licenses: no copyright file for ${name} (${file}); install the package`);
    }
    return { name, text: readFileSync(file, "utf8").trim() };
  });
}

export function licencesText(web: string, docRoot?: string): string {
  const out = ["Tev includes the open-source works below. Their notices and licences follow.", "", RULE, "The pages (npm packages)", RULE, ""];
  for (const p of npmPackages(web)) {
    out.push(`${p.name} ${p.version}`, `License: ${p.licence}`, "");
    for (const text of p.texts) out.push(text, "");
    out.push(LINE, "");
  }
  out.push(RULE, "The desktop shell (Debian packages)", RULE, "");
  // Packages built from one source share one copyright file: each text is written once.
  const byText = new Map<string, string[]>();
  for (const lib of shellLibraries(join(web, "licenses", "shell-libraries.txt"), docRoot)) {
    byText.set(lib.text, [...(byText.get(lib.text) ?? []), lib.name]);
  }
  for (const [text, names] of byText) out.push(names.join(", "), "", text, "", LINE, "");
  return out.join("\n");
}

/** The Vite plugin that adds the file to the build's output. */
export function thirdPartyLicenses(web: string): Plugin {
  return {
    name: "tev-third-party-licenses",
    apply: "build",
    generateBundle() {
      this.emitFile({ type: "asset", fileName: "third-party-licenses.txt", source: licencesText(web) });
    },
  };
}
