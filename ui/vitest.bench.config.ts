import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// Page benchmarks: bench/*.bench.ts at the repository's root, in Debian's
// Chromium against the built dist/ (like the page tests). They print their
// figures and assert no time.
export default defineConfig({
  test: {
    root: fileURLToPath(new URL("..", import.meta.url)),
    include: ["bench/*.bench.ts"],
    globals: true,
    environment: "node",
    testTimeout: 600_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
