// The web UI's lint: the recommended JavaScript, TypeScript and hooks rules,
// and the import boundaries between its layers:
//   lib         the bottom: imports neither components nor pages
//   components  the widgets: imports lib, never a page
//   pages       the screens: use components and lib; the set-up wizard
//               (BucketSetup.tsx, bucket-setup/) and the file browser
//               (FileBrowser.tsx, file-browser/) never import each other
//   App.tsx     the top: picks the screen; nothing imports it
import js from "@eslint/js";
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

const restrict = (...patterns) => ["error", { patterns }];

export default tseslint.config(
  { ignores: ["node_modules"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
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
);
