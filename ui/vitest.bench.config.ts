import { defineConfig } from "vitest/config";

// Page benchmarks: the built dist/ in Debian's Chromium, like the page tests;
// each prints its figures and asserts nothing about speed.
export default defineConfig({
  test: {
    include: ["bench/**/*.bench.ts"],
    environment: "node",
    testTimeout: 300_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
