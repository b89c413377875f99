// The shell's own rules for the pages, written by the C++ build (tev_page_rules): which window may
// call which command, the texts of a refusal, and the content security policy. The fake shell and
// the page server follow them, so a page that calls what its window may not, or loads what the
// policy forbids, fails here as it would in the application.
import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";

export interface ShellRules {
  contentSecurityPolicy: string;
  commands: Record<string, { main: boolean; dock: boolean }>;
  notAllowed: string; // "{command}" stands for the command's name
  notFound: string;
}

function rulesPath(): string {
  return process.env.TEV_PAGE_RULES ?? resolve(__dirname, "../../build/dev/page-rules.json");
}

let loaded: ShellRules | null = null;

export function shellRules(): ShellRules {
  if (loaded) return loaded;
  const path = rulesPath();
  if (!existsSync(path)) {
    throw new Error(
      `${path} is missing: the browser tests follow the shell's rules, which the C++ build writes. ` +
        "Build the dev tree first (cmake --preset dev && cmake --build --preset dev --target tev_page_rules_json), " +
        "or name the file in TEV_PAGE_RULES.",
    );
  }
  loaded = JSON.parse(readFileSync(path, "utf8")) as ShellRules;
  return loaded;
}

/**
 * The shell's refusal of a command from a window, or null when it may run: a name the shell does
 * not know is "not found", a known one the window may not call is "not allowed".
 */
export function shellRefusal(label: string, cmd: string): string | null {
  const rules = shellRules();
  const rule = Object.hasOwn(rules.commands, cmd) ? rules.commands[cmd] : undefined;
  if (!rule) return rules.notFound.replace("{command}", cmd);
  const allowed = label === "main" ? rule.main : label === "dock" ? rule.dock : false;
  return allowed ? null : rules.notAllowed.replace("{command}", cmd);
}
