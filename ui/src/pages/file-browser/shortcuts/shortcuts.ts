// The page's shortcuts made with Ctrl or ⌘, as one step of the window key
// handler that runs before the list keys. They work also while the focus is
// in a text field; letters are compared in lower case, so Shift and Caps
// Lock do not matter.
import { hasModifier, type KeyStep } from "../keys";

export const SHORTCUTS: readonly (readonly [string, string])[] = [
  ["Focus search", "⌘K"],
  ["Refresh file list", "⌘R"],
  ["Upload file", "⌘U"],
  ["Open settings", "⌘,"],
  ["Show this help", "⌘?"],
  ["Move selection up / down", "↑ / ↓"],
  ["Jump to first / last", "Home / End"],
  ["Primary action on selected", "Enter"],
  ["Clear search / focus / close", "Esc"],
];

export interface ShortcutActions {
  focusSearch: () => unknown;
  refresh: () => unknown;
  handleUpload: () => unknown;
  handleOpenSettings: () => unknown;
  openShortcuts: () => void;
}

function actionOf(event: KeyboardEvent, a: ShortcutActions): (() => unknown) | null {
  const key = event.key.toLowerCase();
  if (key === "k") return a.focusSearch;
  if (key === "r") return a.refresh;
  if (key === "u") return a.handleUpload;
  if (key === ",") return a.handleOpenSettings;
  if (key === "?" || (event.shiftKey && key === "/")) return a.openShortcuts;
  return null;
}

// `actions` is read when a key arrives, so the latest versions are called.
export function shortcutsStep(actions: () => ShortcutActions): KeyStep {
  return (event) => {
    if (!hasModifier(event)) return false;
    const act = actionOf(event, actions());
    if (act === null) return false;
    // Suppressed first, so the web view never reloads on ⌘R whatever the
    // action does.
    event.preventDefault();
    void act();
    return true;
  };
}

// Escape closes an open shortcuts list before it clears the list focus or
// the search.
export function closeShortcutsStep(open: boolean, close: () => void): KeyStep {
  return (event) => {
    if (event.key !== "Escape" || !open) return false;
    event.preventDefault();
    close();
    return true;
  };
}
