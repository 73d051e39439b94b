import { defineConfig } from "vitest/config";

// Page tests: the built dist/ in Debian's Chromium (see tests/support).
export default defineConfig({
  test: {
    include: ["tests/pages/**/*.test.ts"],
    environment: "node",
    testTimeout: 30_000,
    hookTimeout: 60_000,
    // A real browser on a shared, loaded machine: conditions are waited for,
    // never timed, so the wait may be long.
    expect: { poll: { timeout: 10_000, interval: 50 } },
    // One browser for the whole run; files share it one after another.
    fileParallelism: false,
  },
});
