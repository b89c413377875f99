import { resolve } from "node:path";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";
import { thirdPartyLicenses } from "./licenses/third-party-licenses";
import { prerenderSignIn } from "./prerender/sign-in";

// Three pages: the main window (index.html), its sign-in page (login.html, which the shell opens
// on "/login" when no session is stored) and the dock (dock.html). JSX goes through esbuild.
export default defineConfig({
  esbuild: { jsx: "automatic" },
  plugins: [tailwindcss(), thirdPartyLicenses(__dirname), prerenderSignIn(__dirname)],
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
