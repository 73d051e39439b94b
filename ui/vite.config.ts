import { fileURLToPath } from "node:url";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { releaseIds, resolveRelease } from "./build-support/release-ids.ts";

const root = fileURLToPath(new URL(".", import.meta.url));
const pkg = JSON.parse(readFileSync(new URL("./package.json", import.meta.url), "utf8")) as {
  version: string;
};

// The crash-report kit with its view-library binding, and the view library
// itself (core and DOM renderer), which the main script imports from that chunk.
const VENDOR_CRASH = /[\\/]node_modules[\\/](@sentry|@sentry-internal|react|react-dom|scheduler)[\\/]/;

// The view library ships as CommonJS. Importing it from ES modules in the main
// script would make the bundler emit its interop helpers as a chunk of their
// own; instead every import of these packages goes through a small ES module
// facade (with the package's named exports spelled out) that lives in the
// vendor-crash chunk beside the library itself.
const FACADE_PACKAGES = ["react", "react/jsx-runtime", "react-dom", "react-dom/client"];
const FACADE_PREFIX = "\0esm-facade:";
function esmFacades(): Plugin {
  const require = createRequire(import.meta.url);
  return {
    name: "tavilund-esm-facades",
    apply: "build",
    enforce: "pre",
    resolveId(source, importer) {
      if (!FACADE_PACKAGES.includes(source)) return null;
      if (importer?.startsWith(FACADE_PREFIX)) return null;
      return FACADE_PREFIX + source;
    },
    load(id) {
      if (!id.startsWith(FACADE_PREFIX)) return null;
      const pkg = id.slice(FACADE_PREFIX.length);
      const names = Object.keys(require(pkg) as object).filter(
        (n) => n !== "default" && /^[A-Za-z_$][\w$]*$/.test(n),
      );
      return [
        `import lib from ${JSON.stringify(pkg)};`,
        `export default lib;`,
        `export const { ${names.join(", ")} } = lib;`,
      ].join("\n");
    },
  };
}

// The desktop shell embeds the repository's dist/ ("../dist" seen from config/).
export default defineConfig({
  plugins: [
    esmFacades(),
    react(),
    tailwindcss(),
    releaseIds({ release: resolveRelease(root, pkg.version) }),
  ],
  resolve: {
    alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) },
  },
  define: {
    __APP_VERSION__: JSON.stringify(pkg.version),
    // Crash reports are sent only when the build is given an address; empty
    // means the reporter is never started.
    __CRASH_REPORT_DSN__: JSON.stringify(process.env.TAVILUND_CRASH_REPORT_DSN ?? ""),
    // The product web site, whose legal pages the Settings dialog links to.
    __SITE_URL__: JSON.stringify(process.env.TAVILUND_SITE_URL ?? "https://tavilund.app"),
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
              // With the facades above, only this chunk holds CommonJS code, so
              // the bundler's interop helpers land here too.
              name: "vendor-crash",
              test: (id: string) => VENDOR_CRASH.test(id) || id.startsWith(FACADE_PREFIX),
              priority: 10,
            },
          ],
        },
      },
    },
  },
});
