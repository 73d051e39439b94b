import { availableParallelism } from "node:os";

import { defineConfig } from "vitest/config";

// Page tests: the built dist/ in Debian's Chromium (see tests/support).
export default defineConfig({
  test: {
    include: ["tests/pages/**/*.test.ts"],
    environment: "node",
    // A real browser on a shared, loaded machine (two cores, say): conditions
    // are waited for, never timed, so the limits only end a test whose
    // condition never comes, and may be long.
    testTimeout: 600_000,
    hookTimeout: 180_000,
    // A poll waits as long as a locator does (tests/support/harness.ts).
    expect: { poll: { timeout: 120_000, interval: 50 } },
    // One browser for the whole run (tests/support/shared-browser.ts); the
    // files run side by side in it, each in a context of its own: as many at
    // a time as there are cores, at least two and at most eight. A test
    // spends most of its time waiting for the browser's answers, so even
    // with every core busy (a loaded machine) more files side by side end
    // the run sooner.
    globalSetup: ["tests/support/shared-browser.ts"],
    fileParallelism: true,
    maxWorkers: Math.min(8, Math.max(2, availableParallelism())),
    // A worker loads the harness and the browser driver once for all the
    // files it runs (each file starts its own harness: nothing of a file's
    // pages or contexts outlives it).
    isolate: false,
  },
});
