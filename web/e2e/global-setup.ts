import type { ChildProcess } from "node:child_process";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import type { TestProject } from "vitest/node";
import { serverKeyPin, startFakeService, type FakeServiceInfo } from "./fake-service";

declare module "vitest" {
  export interface ProvidedContext {
    fakeService: FakeServiceInfo;
  }
}

let child: ChildProcess | null = null;

function newestChange(path: string): number {
  const info = statSync(path);
  if (!info.isDirectory()) return info.mtimeMs;
  return Math.max(info.mtimeMs, ...readdirSync(path).map((name) => newestChange(join(path, name))));
}

/** The tests run against dist/: build it when it is missing or older than its sources. */
function buildIsStale(web: string): boolean {
  const built = resolve(web, "dist/index.html");
  if (!existsSync(built)) return true;
  const sources = ["src", "public", "licenses", "prerender", "index.html", "login.html", "dock.html", ".env", "vite.config.ts", "package-lock.json"]
    .map((p) => resolve(web, p))
    .filter((p) => existsSync(p));
  return Math.max(...sources.map(newestChange)) > statSync(built).mtimeMs;
}

export async function setup(project: TestProject) {
  const web = resolve(__dirname, "..");
  if (buildIsStale(web)) {
    // A production build, as the shell embeds it (the test runner sets NODE_ENV to "test").
    execFileSync("npm", ["run", "build"], { cwd: web, stdio: "inherit", env: { ...process.env, NODE_ENV: "production" } });
  }
  let info: Omit<FakeServiceInfo, "spki">;
  const url = process.env.TEV_FAKE_SERVICE_URL;
  if (url && process.env.TEV_FAKE_SERVICE_CA) {
    info = { url, ca: readFileSync(process.env.TEV_FAKE_SERVICE_CA, "utf8"), port: Number(new URL(url).port) };
  } else {
    const started = await startFakeService();
    child = started.child;
    info = started.info;
  }
  project.provide("fakeService", { ...info, spki: await serverKeyPin(info.port, info.ca) });
}

export async function teardown() {
  child?.kill("SIGTERM");
}
