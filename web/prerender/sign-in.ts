// Writes the sign-in form into login.html when the pages are built, where the page holds the
// marker below. The form is drawn by the same component the page's script renders, loaded
// through a throw-away Vite server so it is compiled as the page's own code is.
import { createServer, type Plugin } from "vite";

const MARKER = "<!-- the sign-in form, written here by the build -->";

export function prerenderSignIn(root: string): Plugin {
  return {
    name: "tev-prerender-sign-in",
    apply: "build",
    transformIndexHtml: {
      order: "pre",
      async handler(html) {
        if (!html.includes(MARKER)) return html;
        const server = await createServer({
          root,
          configFile: false,
          logLevel: "error",
          appType: "custom",
          esbuild: { jsx: "automatic" },
          server: { middlewareMode: true, hmr: false, watch: null },
          optimizeDeps: { noDiscovery: true, include: [] },
        });
        try {
          const module = await server.ssrLoadModule("/src/screens/signInMarkup.tsx");
          return html.replace(MARKER, (module.signInMarkup as () => string)());
        } finally {
          await server.close();
        }
      },
    },
  };
}
