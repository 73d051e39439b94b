import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// Logic tests: plain modules of src/lib, run in Node.
export default defineConfig({
  resolve: { alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) } },
  define: { __APP_VERSION__: JSON.stringify("test"), __CRASH_REPORT_DSN__: JSON.stringify(""), __SITE_URL__: JSON.stringify("https://tavilund.app") },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
    // A test's limit only ends one that never finishes: a loaded machine may
    // take many times a quiet one's five seconds.
    testTimeout: 60_000,
  },
});
