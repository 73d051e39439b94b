// The page's one key handler on the whole window. It runs a list of steps in
// order; the first step that handles a key answers true and the later ones do
// not see it. The shortcuts made with Ctrl or ⌘ come first as a step of their
// own; the list keys below come last.
import { useEffect, useRef, useState, type RefObject } from "react";

import type { FileRowActions } from "@/components/FileRow";
import type { FileInfo } from "@/lib/api";

export type KeyStep = (event: KeyboardEvent) => boolean;

// A modal dialog or a menu stands over the page: its own keys are the only
// ones that act. Radix draws a closed dialog or menu not at all. The tour's
// card is a dialog that is not modal (it says so): the page's keys work
// while it shows.
const MODAL_DIALOG = '[role="dialog"]:not([aria-modal="false"]), [role="alertdialog"]';
const OVERLAYS = MODAL_DIALOG + ', [role="menu"]';

export function overlayOpen(doc: Pick<Document, "querySelector"> = document): boolean {
  return doc.querySelector(OVERLAYS) !== null;
}

// The letters of the page's shortcuts made with Ctrl or ⌘ (shortcuts.ts),
// and "a" (select all), which the page keeps for text fields.
const PAGE_SHORTCUT_KEYS = new Set(["k", "r", "u", ",", "?", "/", "a"]);

// Installs one window listener for the page's life; it always runs the steps
// of the latest draw, so a key never acts on an older list or folder.
export function useWindowKeys(steps: readonly KeyStep[]): void {
  const latest = useRef(steps);
  latest.current = steps;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      // A widget that already acted on the key (an open menu moving its
      // highlight or choosing an item, a dialog closing on Escape) keeps it:
      // the list must not act on the same press a second time.
      if (event.defaultPrevented) return;
      if (overlayOpen()) {
        // Nothing of the page acts behind a dialog; the web view must still
        // not reload on ⌘R or select the page behind it.
        if (hasModifier(event) && PAGE_SHORTCUT_KEYS.has(event.key.toLowerCase()) && !fromTextEntry(event)) {
          event.preventDefault();
        }
        return;
      }
      for (const step of latest.current) if (step(event)) return;
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}

export function hasModifier(event: KeyboardEvent): boolean {
  return event.ctrlKey || event.metaKey;
}

// Keys typed into a text field, a text area or an editable element belong to
// that element. Read by the element's own properties, so it holds for any
// target the event names.
const NON_TEXT_INPUTS = new Set(["button", "checkbox", "radio", "submit", "reset", "range", "color", "file", "image"]);

export function fromTextEntry(event: Pick<KeyboardEvent, "target">): boolean {
  const target = event.target as { tagName?: string; type?: string; isContentEditable?: boolean } | null;
  if (!target) return false;
  if (target.isContentEditable) return true;
  if (target.tagName === "TEXTAREA") return true;
  return target.tagName === "INPUT" && !NON_TEXT_INPUTS.has(target.type ?? "text");
}

// A focused control (a button, a link, a menu item, a tab, a chip, a field)
// owns Enter and Space: the list acts on Enter only when the focus is on the
// list itself, a row, or the page.
const CONTROLS =
  'button, a[href], input, select, textarea, summary, [contenteditable="true"], [role="button"], [role="link"], [role="menuitem"], [role="tab"], [role="option"], [role="checkbox"], [role="switch"], [role="radio"]';

export function fromControl(event: Pick<KeyboardEvent, "target">): boolean {
  const target = event.target as { matches?: (selector: string) => boolean } | null;
  return typeof target?.matches === "function" && target.matches(CONTROLS);
}

// Controls that move with the arrow keys themselves (tabs, radio groups,
// sliders, lists of options) keep them too.
const ARROW_CONTROLS = '[role="tab"], [role="radio"], [role="slider"], [role="option"], select, input[type="range"]';

function fromArrowControl(event: Pick<KeyboardEvent, "target">): boolean {
  const target = event.target as { matches?: (selector: string) => boolean } | null;
  return typeof target?.matches === "function" && target.matches(ARROW_CONTROLS);
}

// Ctrl+A outside a text field would select the page's own texts (buttons,
// headings, badges); it selects nothing there.
export const selectAllStep: KeyStep = (event) => {
  if (!hasModifier(event) || event.key.toLowerCase() !== "a" || fromTextEntry(event)) return false;
  event.preventDefault();
  return true;
};

// The keyboard focus in the list: an index into the shown rows, or null. When
// the list shrinks past it, it moves to the last row (none when empty).
export function useFocusedIndex(count: number): [number | null, (index: number | null) => void] {
  const [focusedIndex, setFocusedIndex] = useState<number | null>(null);
  useEffect(() => {
    if (focusedIndex !== null && focusedIndex >= count) setFocusedIndex(count > 0 ? count - 1 : null);
  }, [count, focusedIndex]);
  return [focusedIndex !== null && focusedIndex < count ? focusedIndex : null, setFocusedIndex];
}

// The list focus follows the keyboard focus that Tab (or Shift+Tab) moves
// into the list: onto the list it marks its first row (when none is marked
// yet), onto a row's control it marks that row, so Enter and the arrows go
// on from there. A focus moved otherwise (a pointer's press, the page's own
// moves) marks nothing.
export function useListFocusFollowsKeyboard(focusedIndex: number | null, setFocusedIndex: (index: number) => void): void {
  const latest = useRef({ focusedIndex, setFocusedIndex });
  latest.current = { focusedIndex, setFocusedIndex };
  useEffect(() => {
    let tabbed = false;
    const onKey = (event: KeyboardEvent) => {
      tabbed = event.key === "Tab";
    };
    const onPointer = () => {
      tabbed = false;
    };
    const onFocus = (event: FocusEvent) => {
      const target = event.target;
      if (!tabbed || !(target instanceof HTMLElement)) return;
      const list = target.closest('[data-slot="file-list"]');
      if (list === null) return;
      const row = target.closest<HTMLElement>('[data-slot="file-list-row"]');
      const { focusedIndex: now, setFocusedIndex: set } = latest.current;
      if (row !== null) {
        const index = Number(row.dataset.index);
        if (Number.isInteger(index) && index !== now) set(index);
      } else if (target === list && now === null && list.querySelector('[data-slot="file-list-row"]') !== null) {
        set(0);
      }
    };
    document.addEventListener("keydown", onKey, true);
    document.addEventListener("pointerdown", onPointer, true);
    document.addEventListener("focusin", onFocus);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      document.removeEventListener("pointerdown", onPointer, true);
      document.removeEventListener("focusin", onFocus);
    };
  }, []);
}

export interface ListKeys {
  displayFiles: readonly FileInfo[];
  focusedIndex: number | null;
  setFocusedIndex: (index: number | null) => void;
  searchQuery: string;
  setSearchQuery: (query: string) => void;
  searchRef: RefObject<HTMLInputElement | null>;
  actions: FileRowActions;
  // Called when the arrows moved the list focus, so that the keyboard focus
  // follows into the list (and Enter then reaches it).
  focusList?: () => void;
}

// A key pressed in an open modal dialog belongs to it: Enter on its button
// must not also run the focused row's action behind it.
export function fromDialog(event: Pick<KeyboardEvent, "target">): boolean {
  const target = event.target as { closest?: (selector: string) => unknown } | null;
  return typeof target?.closest === "function" && !!target.closest(MODAL_DIALOG);
}

// ArrowUp / ArrowDown / Home / End move the focus, Enter runs the focused
// row's main action, Escape clears the focus and then the search.
export function listKeysStep(s: ListKeys): KeyStep {
  return (event) => {
    if (fromDialog(event)) return false;
    const count = s.displayFiles.length;
    const plain = !hasModifier(event) && !fromTextEntry(event);
    const arrows = plain && !fromArrowControl(event);
    const move = (index: number) => {
      event.preventDefault();
      s.setFocusedIndex(index);
      s.focusList?.();
      return true;
    };
    switch (event.key) {
      case "ArrowDown":
        if (!arrows || count === 0) return false;
        return move(s.focusedIndex === null ? 0 : Math.min(s.focusedIndex + 1, count - 1));
      case "ArrowUp":
        if (!arrows || count === 0) return false;
        return move(s.focusedIndex === null ? count - 1 : Math.max(s.focusedIndex - 1, 0));
      case "Home":
        if (!arrows || count === 0) return false;
        return move(0);
      case "End":
        if (!arrows || count === 0) return false;
        return move(count - 1);
      case "Enter": {
        const file = s.focusedIndex === null ? undefined : s.displayFiles[s.focusedIndex];
        if (!plain || !file || fromControl(event)) return false;
        event.preventDefault();
        if (file.status === "LockedByYou") s.actions.onCheckin(file.file_id);
        else if (file.status === "LockedByOther") s.actions.onDownloadCopy(file.file_id);
        else s.actions.onCheckout(file.file_id, "timed");
        return true;
      }
      // Handled, the press is marked so (nothing else acts on it: an open
      // toast waits for the next press).
      case "Escape":
        if (s.focusedIndex !== null) {
          event.preventDefault();
          s.setFocusedIndex(null);
          return true;
        }
        if (s.searchQuery !== "") {
          event.preventDefault();
          s.setSearchQuery("");
          const field = s.searchRef.current;
          if (field && field.ownerDocument.activeElement === field) field.blur();
          return true;
        }
        return false;
      default:
        return false;
    }
  };
}
