// Where the keyboard focus goes back when a dialog closes: to the control
// that opened it, or, when that control is gone (a row's menu item, a card
// that left with its lock), to the row of the file acted on, then to the
// file list; scrolled into view. The page notes the last control a member
// focused or pressed outside any dialog or menu; a dialog takes that note
// when it opens.
import { focusAndShow } from "./focus-keeper";

const OVERLAY = '[role="dialog"], [role="alertdialog"], [role="menu"], [data-sonner-toaster]';
const FOCUSABLE = 'button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

export interface Opener {
  element: Element | null;
  fileId: string | null;
}

let last: Element | null = null;
let installed = false;

function note(target: EventTarget | null) {
  if (!(target instanceof Element) || target.closest(OVERLAY)) return;
  // A press on a row that is no control (a right-click opens its menu)
  // notes the row, so the focus can come back to it.
  last = target.closest(FOCUSABLE) ?? target.closest("[data-file-id]") ?? last;
}

// Starts noting; called by every dialog of the kit as it is first drawn, so
// the first one starts it and the others find it running.
export function trackOpeners(doc: Document = document): void {
  if (installed) return;
  installed = true;
  doc.addEventListener("focusin", (e) => note(e.target), true);
  doc.addEventListener("pointerdown", (e) => note(e.target), true);
}

export function currentOpener(doc: Document = document): Opener {
  const active = doc.activeElement;
  const element = active && active !== doc.body && !active.closest(OVERLAY) ? active : last;
  const fileId = element?.closest("[data-file-id]")?.getAttribute("data-file-id") ?? null;
  return { element, fileId };
}

function shown(el: Element | null): el is HTMLElement {
  return el instanceof HTMLElement && el.isConnected && el.getClientRects().length > 0 && !el.closest("[inert]");
}

function focusable(el: HTMLElement): boolean {
  return el.matches(FOCUSABLE) && !(el as HTMLButtonElement).disabled;
}

// The element that takes the focus back, or null when none is left.
export function returnTarget(opener: Opener, doc: Document = document): HTMLElement | null {
  if (shown(opener.element) && focusable(opener.element)) return opener.element;
  if (opener.fileId !== null) {
    for (const row of doc.querySelectorAll(`[data-file-id="${CSS.escape(opener.fileId)}"]`)) {
      if (!shown(row)) continue;
      const control = [...row.querySelectorAll<HTMLElement>(FOCUSABLE)].find((el) => shown(el) && focusable(el));
      if (control) return control;
    }
  }
  // The list, else the open tab's panel (an emptied folder has no list).
  for (const place of ['[data-slot="file-list"]', '[role="tabpanel"][data-state="active"]']) {
    const el = doc.querySelector(place);
    if (shown(el)) return el;
  }
  return null;
}

export function returnFocus(opener: Opener, doc: Document = document): boolean {
  const target = returnTarget(opener, doc);
  if (!target) return false;
  focusAndShow(target);
  return true;
}
