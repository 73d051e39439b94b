import { fileURLToPath } from "node:url";
import { readFileSync } from "node:fs";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { releaseIds, resolve_release } from "./build-support/release-ids.ts";

const root = fileURLToPath(new URL(".", import.meta.url));
const pkg = JSON.parse(readFileSync(new URL("./package.json", import.meta.url), "utf8")) as {
  version: string;
};

// The crash-report kit with its view-library binding, and the view library's
// core, which the main script then imports from that chunk.
const VENDOR_CRASH = /[\\/]node_modules[\\/](@sentry|@sentry-internal|react)[\\/]/;

// The desktop shell embeds the repository's dist/ ("../dist" seen from config/).
export default defineConfig({
  plugins: [react(), tailwindcss(), releaseIds({ release: resolve_release(root, pkg.version) })],
  resolve: {
    alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) },
  },
  define: {
    __APP_VERSION__: JSON.stringify(pkg.version),
    // Crash reports are sent only when the build is given an address; empty
    // means the reporter is never started.
    __CRASH_REPORT_DSN__: JSON.stringify(process.env.TAVILUND_CRASH_REPORT_DSN ?? ""),
  },
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    // Maps are written for the crash-report service but never referenced by
    // the scripts, so the page never asks for them.
    sourcemap: "hidden",
    // The polyfill would fetch the preloads itself, which the page's policy
    // does not allow; the web view supports module preloads natively.
    modulePreload: { polyfill: false },
    target: "es2022",
    rolldownOptions: {
      output: {
        codeSplitting: {
          groups: [
            { name: "vendor-shell", test: /[\\/]src[\\/]lib[\\/]shell[\\/]/, priority: 20 },
            {
              // The bundler's own interop helpers go with the view library's
              // core, which needs them, rather than into a chunk of their own.
              name: "vendor-crash",
              test: VENDOR_CRASH,
              priority: 10,
            },
          ],
        },
      },
    },
  },
});
