// The web UI's lint: the recommended JavaScript, TypeScript and hooks rules,
// and the import boundaries between its layers:
//   lib         the bottom: imports neither components nor pages
//   components  the widgets: imports lib, never a page
//   pages       the screens: use components and lib; the set-up wizard
//               (BucketSetup.tsx, bucket-setup/) and the file browser
//               (FileBrowser.tsx, file-browser/) never import each other;
//               inside the file browser, each screen of its own folder
//               (history/, locks/, uploads/…) imports no other, and the
//               modules at the folder's top level (host.ts, ask.ts…), which
//               the screens share, import no screen
//   App.tsx     the top: picks the screen; nothing imports it
// and the names: functions, methods, parameters and variables in camelCase
// (components and classes in PascalCase, constants in UPPER_CASE), and so are
// the props of components and pages. The records the core sends or reads keep
// its snake_case field names (`file_id`, `display_name`): they are described
// in lib, whose types and object keys the naming rule leaves alone.
// No module imports one that leads back to it (type-only imports aside): a
// cycle leaves one of the two half-made while the other's top level runs.
import { readdirSync } from "node:fs";
import { join } from "node:path";

import js from "@eslint/js";
import { createTypeScriptImportResolver } from "eslint-import-resolver-typescript";
import { importX } from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

const APP = { regex: "(^@/|/)App$", message: "App.tsx is the top: nothing imports it." };
const PAGES = { regex: "(^@/|/)pages(/|$)", message: "A page is the top of its screen: lib and components never import it." };
const COMPONENTS = { regex: "(^@/|/)components(/|$)", message: "lib is the bottom layer: it imports no component." };
const screen = (folder, page) => ({
  regex: `(^|/)(${folder}|${page})(/|$)`,
  message: "Screens do not import each other: what two screens share goes to components or lib.",
});
const SETUP_SCREEN = screen("bucket-setup", "BucketSetup");
const BROWSER_SCREEN = screen("file-browser", "FileBrowser");

const INNER_SCREENS = readdirSync(join(import.meta.dirname, "src/pages/file-browser"), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);
const OTHER_INNER_SCREEN = (folder) => ({
  regex: `^\\.\\./(?!${folder}/)[\\w-]+/|(^|/)file-browser/(?!${folder}/)[\\w-]+/`,
  message: "The file browser's screens do not import each other: what two share goes to components, lib or the folder's top level.",
});
const INNER_SCREEN = {
  regex: "^\\./[\\w-]+/|(^|/)file-browser/[\\w-]+/",
  message: "The file browser's shared modules import no screen: the page wires the screens together.",
};

// The TypeScript project whose paths the import rules resolve by.
const TSCONFIG = join(import.meta.dirname, "tsconfig.json");

const restrict = (...patterns) => ["error", { patterns }];

const CODE_NAMES = [
  { selector: "function", format: ["camelCase", "PascalCase"] },
  { selector: "method", format: ["camelCase"] },
  { selector: "method", modifiers: ["requiresQuotes"], format: null },
  { selector: "parameter", format: ["camelCase", "PascalCase"], leadingUnderscore: "allow" },
  { selector: "variable", format: ["camelCase", "PascalCase", "UPPER_CASE"], leadingUnderscore: "allow" },
  // A destructured name is the field it reads, which may be the core's.
  { selector: ["parameter", "variable"], modifiers: ["destructured"], format: null },
  // Values the build defines (vite.config.ts `define`).
  { selector: "variable", filter: { regex: "^__[A-Z_]+__$", match: true }, format: null },
];
const PROP_NAMES = [
  { selector: ["typeProperty", "typeMethod"], format: ["camelCase", "PascalCase"] },
  { selector: ["typeProperty", "typeMethod"], modifiers: ["requiresQuotes"], format: null },
];
const naming = (...options) => ["error", ...options];

export default tseslint.config(
  { ignores: ["node_modules"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx,js}"],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { "react-hooks": reactHooks, "import-x": importX },
    // The cycle rule reads the imported modules as TypeScript and follows
    // imports as the bundler resolves them, "@/" too.
    settings: {
      "import-x/extensions": [".ts", ".tsx", ".js"],
      "import-x/parsers": { "@typescript-eslint/parser": [".ts", ".tsx"] },
      "import-x/resolver-next": [createTypeScriptImportResolver({ project: TSCONFIG })],
    },
    rules: {
      "import-x/no-cycle": "error",
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
      "@typescript-eslint/naming-convention": naming(...CODE_NAMES),
    },
  },
  {
    files: ["src/components/**/*.{ts,tsx}", "src/pages/**/*.{ts,tsx}", "src/App.tsx"],
    rules: { "@typescript-eslint/naming-convention": naming(...CODE_NAMES, ...PROP_NAMES) },
  },
  { files: ["src/lib/**"], rules: { "no-restricted-imports": restrict(APP, PAGES, COMPONENTS) } },
  { files: ["src/components/**"], rules: { "no-restricted-imports": restrict(APP, PAGES) } },
  {
    files: ["src/pages/BucketSetup.tsx", "src/pages/bucket-setup/**"],
    rules: { "no-restricted-imports": restrict(APP, BROWSER_SCREEN) },
  },
  {
    files: ["src/pages/FileBrowser.tsx", "src/pages/file-browser/**"],
    rules: { "no-restricted-imports": restrict(APP, SETUP_SCREEN) },
  },
  {
    files: ["src/pages/file-browser/*.{ts,tsx}"],
    rules: { "no-restricted-imports": restrict(APP, SETUP_SCREEN, INNER_SCREEN) },
  },
  ...INNER_SCREENS.map((folder) => ({
    files: [`src/pages/file-browser/${folder}/**`],
    rules: { "no-restricted-imports": restrict(APP, SETUP_SCREEN, OTHER_INNER_SCREEN(folder)) },
  })),
);
