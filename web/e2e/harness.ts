// The built pages in Chromium: a tiny static server with the production content security
// policy, the API host mapped to the fake service, and a fake desktop bridge.
import { readFileSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { extname, join, normalize, resolve } from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import type { FakeServiceInfo } from "./fake-service";
import { shellRefusal, shellRules } from "./shell-rules";

export const API_HOST = "api.tevlumen.ai";
const dist = resolve(__dirname, "../dist");

/** The policy the shell serves the pages with, as the C++ side builds it. */
export const CSP = shellRules().contentSecurityPolicy;

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".txt": "text/plain; charset=utf-8",
};

function isFile(path: string): boolean {
  try {
    return statSync(path).isFile();
  } catch {
    return false;
  }
}

/** Serves dist/ as the shell does: path, path.html, path/index.html, then index.html. */
export function startStaticServer(): Promise<{ origin: string; close: () => Promise<void> }> {
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname).replace(/^\/+/, "");
    const candidates = [path || "index.html", `${path}.html`, `${path}/index.html`, "index.html"];
    const found = candidates
      .map((c) => normalize(join(dist, c)))
      .find((c) => c.startsWith(dist + "/") && isFile(c));
    if (!found) {
      res.writeHead(404).end();
      return;
    }
    const headers: Record<string, string> = { "content-type": TYPES[extname(found)] ?? "application/octet-stream" };
    if (found.endsWith(".html")) headers["content-security-policy"] = CSP;
    res.writeHead(200, headers).end(readFileSync(found));
  });
  return new Promise((done) => {
    server.listen(0, "127.0.0.1", () => {
      const address = server.address() as { port: number };
      done({
        origin: `http://127.0.0.1:${address.port}`,
        close: () => new Promise((closed) => server.close(() => closed())),
      });
    });
  });
}

export interface Browser {
  /** A fresh context (own storage) for one test. */
  newContext(): Promise<BrowserContext>;
  close(): Promise<void>;
}

/**
 * Debian's Chromium, headless, with the API host mapped to the fake service and that service's
 * certificate trusted by its key. Playwright gives the browser a new, temporary user-data-dir.
 */
export async function launchBrowser(service: FakeServiceInfo): Promise<Browser> {
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    chromiumSandbox: false,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      `--host-resolver-rules=MAP ${API_HOST} 127.0.0.1:${service.port}`,
      `--ignore-certificate-errors-spki-list=${service.spki}`,
    ],
  });
  return {
    newContext: () => browser.newContext(),
    close: () => browser.close(),
  };
}

export interface ShellCall {
  cmd: string;
  args: unknown;
  headers?: Record<string, string>;
  /** The shell's refusal, when the window may not call the command. */
  refused?: string;
}

export type ShellHandler = (cmd: string, args: any, headers?: Record<string, string>) => unknown | Promise<unknown>;

/** A command answer that rejects with this error value. */
export class ShellRefusal {
  constructor(readonly error: unknown) {}
}

/**
 * Installs a fake desktop bridge before the page's scripts. A command the window may not call is
 * refused with the shell's own text (shell-rules.ts) and never reaches `handler`, which answers
 * the rest (throw or return a ShellRefusal to reject); event commands are handled by the fake.
 * `flag` is the value given to the desktop-mode flag.
 */
export async function installFakeShell(
  page: Page,
  handler: ShellHandler,
  { label = "main", flag = true as unknown }: { label?: string; flag?: unknown } = {},
): Promise<ShellCall[]> {
  const calls: ShellCall[] = [];
  await page.exposeBinding("__tevFakeShellCall", async (_source, cmd: string, args: any, headers?: Record<string, string>) => {
    // The shell's permission check runs before any command's body.
    const refused = shellRefusal(label, cmd);
    if (refused !== null) {
      calls.push({ cmd, args, headers, refused });
      return { ok: false, error: refused };
    }
    calls.push({ cmd, args, headers });
    try {
      const answer = await handler(cmd, args, headers);
      if (answer instanceof ShellRefusal) return { ok: false, error: answer.error };
      return { ok: true, value: answer ?? null };
    } catch (e) {
      return { ok: false, error: e instanceof ShellRefusal ? e.error : { code: "internal", message: String(e) } };
    }
  });
  await page.addInitScript(
    ({ label, flag }) => {
      const callbacks = new Map<number, (message: unknown) => void>();
      const listeners: Array<{ event: string; handler: number; eventId: number }> = [];
      let next = 1;
      const w = window as any;
      w.__TEV_DESKTOP__ = flag;
      w.__tevFakeShell = {
        listeners,
        emit(event: string, payload: unknown) {
          for (const l of listeners.filter((x) => x.event === event)) {
            w.__TEV_BRIDGE__.runCallback(l.handler, { event, id: l.eventId, payload });
          }
        },
      };
      w.__TEV_BRIDGE__ = {
        label,
        transformCallback(fn: (message: unknown) => void) {
          const id = next++;
          callbacks.set(id, fn);
          return id;
        },
        runCallback(id: number, message: unknown) {
          callbacks.get(id)?.(message);
        },
        async invoke(cmd: string, args?: unknown, options?: { headers?: Record<string, string> }) {
          if (cmd === "plugin:event|listen") {
            const a = args as { event: string; handler: number };
            const eventId = next++;
            listeners.push({ event: a.event, handler: a.handler, eventId });
            return eventId;
          }
          if (cmd === "plugin:event|unlisten") {
            const a = args as { eventId: number };
            const i = listeners.findIndex((l) => l.eventId === a.eventId);
            if (i >= 0) listeners.splice(i, 1);
            return null;
          }
          const sent =
            args instanceof Uint8Array || args instanceof ArrayBuffer
              ? { bytes: Array.from(new Uint8Array(args as ArrayBuffer)) }
              : args;
          const answer = await w.__tevFakeShellCall(cmd, sent ?? null, options?.headers);
          if (answer.ok) return answer.value;
          throw answer.error;
        },
      };
    },
    { label, flag },
  );
  return calls;
}

/** Sends a shell event to the page (delivered like the shell's serializer output). */
export function emitShellEvent(page: Page, event: string, payload: unknown): Promise<void> {
  return page.evaluate(([e, p]) => (window as any).__tevFakeShell.emit(e, p), [event, payload] as const);
}

/** Light and dark pictures of the page, when TEV_SCREENSHOTS names a folder for them. */
export async function screenshot(page: Page, name: string) {
  if (!process.env.TEV_SCREENSHOTS) return;
  await page.screenshot({ path: `${process.env.TEV_SCREENSHOTS}/${name}.png` });
  // The picture is taken once the theme's colour transitions have run (spinners never end).
  await page.evaluate(async () => {
    document.documentElement.classList.add("dark");
    getComputedStyle(document.body).color;
    const ending = document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity);
    await Promise.all(ending.map((a) => a.finished.catch(() => {})));
  });
  await page.screenshot({ path: `${process.env.TEV_SCREENSHOTS}/${name}-dark.png` });
  // Back to light, once its transitions have run too, for the next picture.
  await page.evaluate(async () => {
    document.documentElement.classList.remove("dark");
    getComputedStyle(document.body).color;
    const ending = document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity);
    await Promise.all(ending.map((a) => a.finished.catch(() => {})));
  });
}
/** The pictures of `screenshot` at the wide window size and again at the narrow one. */
export async function screenshotSizes(page: Page, name: string) {
  if (!process.env.TEV_SCREENSHOTS) return;
  const size = page.viewportSize();
  await screenshot(page, name);
  await page.setViewportSize({ width: 900, height: 700 });
  await screenshot(page, `${name}-narrow`);
  if (size) await page.setViewportSize(size);
}
