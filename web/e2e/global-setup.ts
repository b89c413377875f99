import type { ChildProcess } from "node:child_process";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { TestProject } from "vitest/node";
import { serverKeyPin, startFakeService, type FakeServiceInfo } from "./fake-service";

declare module "vitest" {
  export interface ProvidedContext {
    fakeService: FakeServiceInfo;
  }
}

let child: ChildProcess | null = null;

export async function setup(project: TestProject) {
  const web = resolve(__dirname, "..");
  if (!existsSync(resolve(web, "dist/index.html"))) {
    execFileSync("npm", ["run", "build"], { cwd: web, stdio: "inherit" });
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
