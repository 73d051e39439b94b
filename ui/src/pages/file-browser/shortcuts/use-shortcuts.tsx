// The shortcut keys and the list of them, as the page's key steps and one
// dialog. The steps are made afresh at every draw, and the window handler
// always runs the latest ones, so a key never calls an older action.
import { useState } from "react";

import type { KeyStep } from "../keys";
import { closeShortcutsStep, shortcutsStep, type ShortcutActions } from "./shortcuts";
import { ShortcutsDialog } from "./ShortcutsDialog";

export function useShortcuts(actions: Omit<ShortcutActions, "openShortcuts">) {
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const keySteps: KeyStep[] = [
    closeShortcutsStep(shortcutsOpen, () => setShortcutsOpen(false)),
    shortcutsStep(() => ({ ...actions, openShortcuts: () => setShortcutsOpen(true) })),
  ];
  return {
    keySteps,
    dialog: <ShortcutsDialog open={shortcutsOpen} onClose={() => setShortcutsOpen(false)} />,
  };
}
