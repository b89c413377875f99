import { resolve } from "node:path";
import tailwindcss from "@tailwindcss/vite";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import { thirdPartyLicenses } from "./licenses/third-party-licenses";
import { prerenderSignIn } from "./prerender/sign-in";

/**
 * Puts the main page's first script (src/start.ts, built as an entry of its own) ahead of the
 * page's script in index.html: HTML pages are bundled with all their scripts in one entry, and
 * this one must not wait for the rest to load.
 */
function firstScript(): Plugin {
  return {
    name: "tev-first-script",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html, { filename, bundle }) {
        if (!filename.endsWith("/index.html") || !bundle) return html;
        const start = Object.values(bundle).find((c) => c.type === "chunk" && c.isEntry && c.name === "start");
        if (!start) throw new Error("the main page's first script was not built");
        const tag = `<script type="module" crossorigin src="/${start.fileName}"></script>`;
        const at = html.indexOf("<script");
        if (at < 0) throw new Error("index.html has no script to go before");
        return html.slice(0, at) + tag + "\n    " + html.slice(at);
      },
    },
  };
}

// Three pages: the main window (index.html), its sign-in page (login.html, which the shell opens
// on "/login" when no session is stored) and the dock (dock.html). JSX goes through esbuild.
export default defineConfig({
  esbuild: { jsx: "automatic" },
  plugins: [tailwindcss(), thirdPartyLicenses(__dirname), prerenderSignIn(__dirname), firstScript()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The shell serves the pages under a strict policy: no inline scripts, no eval.
    modulePreload: { polyfill: false },
    rollupOptions: {
      onwarn(warning, warn) {
        // Libraries mark React client modules; that means nothing to a page bundle.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
      input: {
        main: resolve(__dirname, "index.html"),
        login: resolve(__dirname, "login.html"),
        dock: resolve(__dirname, "dock.html"),
        start: resolve(__dirname, "src/start.ts"),
      },
    },
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // Building a DOM for a file costs far more than most files' tests: the files that need one say
    // so on their first line (`// @vitest-environment jsdom`).
    environment: "node",
  },
});
