import { defineConfig } from "vitest/config";

// Page tests: the built dist/ in Debian's Chromium (see tests/support).
export default defineConfig({
  test: {
    include: ["tests/pages/**/*.test.ts"],
    environment: "node",
    // A real browser on a shared, loaded machine (two cores, say): conditions
    // are waited for, never timed, so the limits only end a test whose
    // condition never comes, and may be long.
    testTimeout: 180_000,
    hookTimeout: 180_000,
    expect: { poll: { timeout: 60_000, interval: 50 } },
    // One browser for the whole run; files share it one after another.
    fileParallelism: false,
  },
});
