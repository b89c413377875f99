import { defineConfig } from "vitest/config";

// Browser tests: the built pages in Chromium against the fake web service.
export default defineConfig({
  test: {
    include: ["e2e/**/*.e2e.ts"],
    environment: "node",
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    globalSetup: ["e2e/global-setup.ts"],
  },
});
