// Keeps the keyboard focus on a control when the one that held it goes away
// under it: a button disabled while its action runs, a button swapped for
// the next one of its place (the storage step's test for Continue), a strip
// that leaves with its button (the offline banner), a toast that closes under
// its own button. The browser drops such a focus on the page, where no ring
// shows and the next Tab goes on from wherever the control stood, possibly
// into another file's row.
//
// The focus goes, in this order: to the control itself once it can take the
// focus again (a disabled control waits for that); to the control that now
// stands at its place, that is at the same position among the controls of
// the nearest part of the page still there, never a control of another
// file's row (for a row's control: the file's row, else the list); for a
// toast's control, back to where the focus came from into the toasts. It is
// scrolled into view. Nothing moves while a control holds the focus, after a
// pointer was pressed anywhere (the member's own choice), for a menu's items
// (the menu gives the focus back to its button) or once the control's dialog
// closed (the dialog kit gives it back).
//
// Runs on the page's one script thread; `installFocusKeeper` is idempotent.

const CONTROL = 'button, a[href], input, select, textarea, summary, [tabindex]:not([tabindex="-1"])';
const ROW = "[data-file-id]";
const MENU = '[role="menu"]';
const DIALOG = '[data-slot="dialog-content"], [role="alertdialog"]';
const TOAST = "[data-sonner-toast]";
const PAGE = "[data-page]";
const LISTS = ['[data-slot="file-list"]', '[role="tabpanel"][data-state="active"]'];

interface Anchor {
  element: Element;
  // The control's position among this ancestor's controls.
  index: number;
}

interface Place {
  element: HTMLElement;
  // The file of the row it stands in, if any.
  fileId: string | null;
  // Its ancestors, nearest first, up to its page, dialog or toast.
  anchors: Anchor[];
  // For a toast's control: where the focus came from into the toasts.
  cameFrom: Place | null;
}

let held: Place | null = null;
// A place whose control lost the focus and has not had it back yet.
let lost: Place | null = null;
let installed = false;

const controlsOf = (root: Element) => [...root.querySelectorAll<HTMLElement>(CONTROL)];
const shown = (el: Element) => el.isConnected && el.getClientRects().length > 0;
const isIn = (place: Place, selector: string) => place.anchors.find((a) => a.element.matches(selector));

function usable(el: Element | null): el is HTMLElement {
  if (!(el instanceof HTMLElement) || (el as HTMLButtonElement).disabled) return false;
  return !el.closest("[inert], [aria-hidden='true']") && shown(el);
}

function placeOf(el: HTMLElement, cameFrom: Place | null): Place {
  const anchors: Anchor[] = [];
  for (let a = el.parentElement; a !== null; a = a.parentElement) {
    anchors.push({ element: a, index: controlsOf(a).indexOf(el) });
    if (a.matches(PAGE) || a.matches(DIALOG) || a.matches(TOAST)) break;
  }
  return { element: el, fileId: el.closest(ROW)?.getAttribute("data-file-id") ?? null, anchors, cameFrom };
}

// The first control from `index` on among the anchor's own controls that
// can take the focus, leaving out every file's row but `fileId`'s.
function fromIndex({ element, index }: Anchor, fileId: string | null): HTMLElement | null {
  const controls = controlsOf(element);
  for (let i = Math.max(index, 0); i < controls.length; i++) {
    const c = controls[i];
    const row = c.closest(ROW);
    if (row !== null && row.getAttribute("data-file-id") !== fileId) continue;
    if (!c.closest(MENU) && usable(c)) return c;
  }
  return null;
}

// A row's control: the same position in the file's row, which may be drawn
// anew elsewhere; else the list that shows the rows.
function inRow(place: Place): HTMLElement | null {
  const rowAnchor = place.anchors.find((a) => a.element.matches(ROW));
  if (rowAnchor && rowAnchor.element.isConnected) {
    const found = fromIndex(rowAnchor, place.fileId) ?? controlsOf(rowAnchor.element).find(usable);
    if (found) return found;
  }
  const top = place.anchors[place.anchors.length - 1]?.element;
  const root = top && top.isConnected ? top : document.body;
  for (const row of root.querySelectorAll(`[data-file-id="${CSS.escape(place.fileId ?? "")}"]`)) {
    const found = controlsOf(row).find(usable);
    if (found) return found;
  }
  for (const where of LISTS) {
    const list = root.querySelector(where);
    if (usable(list)) return list;
  }
  return null;
}

// Where the focus of a lost place goes now; null while there is nothing to
// take it yet.
function replacement(place: Place): HTMLElement | null {
  const el = place.element;
  if (usable(el)) return el;
  // Only disabled, or behind a dialog: it comes back.
  if (shown(el)) return null;
  if (isIn(place, TOAST)) return place.cameFrom ? replacement(place.cameFrom) : null;
  if (place.fileId !== null) return inRow(place);
  for (const anchor of place.anchors) {
    if (!anchor.element.isConnected) continue;
    const found = fromIndex(anchor, null);
    if (found) return found;
  }
  return null;
}

// The focus rests on nothing the member can use: the page itself, a
// container that took it for want of a control, or a disabled control.
function focusDropped(doc: Document): boolean {
  const active = doc.activeElement;
  if (!(active instanceof HTMLElement) || active === doc.body) return true;
  return !active.matches(CONTROL) || (active as HTMLButtonElement).disabled === true;
}

// Focuses `el` and scrolls it into view as little as needed.
export function focusAndShow(el: HTMLElement): void {
  el.focus({ preventScroll: true });
  el.scrollIntoView({ block: "nearest", inline: "nearest" });
}

function look(doc: Document): void {
  if (!focusDropped(doc)) return;
  if (lost === null && held !== null && !usable(held.element)) {
    const dialog = isIn(held, DIALOG);
    if (isIn(held, MENU) || (dialog && !dialog.element.isConnected)) held = null;
    else lost = held;
  }
  if (lost === null) return;
  const dialog = isIn(lost, DIALOG);
  if (dialog && !dialog.element.isConnected) {
    lost = null;
    return;
  }
  const target = replacement(lost);
  if (target === null) return;
  lost = null;
  focusAndShow(target);
}

export function installFocusKeeper(doc: Document = document): void {
  if (installed) return;
  installed = true;
  doc.addEventListener(
    "focusin",
    (event) => {
      const target = event.target;
      if (!(target instanceof HTMLElement) || !target.matches(CONTROL)) return;
      let cameFrom: Place | null = null;
      if (target.closest(TOAST)) cameFrom = held && isIn(held, TOAST) ? held.cameFrom : held;
      held = placeOf(target, cameFrom);
      lost = null;
    },
    true,
  );
  doc.addEventListener(
    "pointerdown",
    () => {
      held = null;
      lost = null;
    },
    true,
  );
  new MutationObserver(() => look(doc)).observe(doc, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ["disabled", "hidden", "inert", "class", "style", "aria-hidden"],
  });
  // The web view has its focus back after a question or a picker of the
  // desktop.
  doc.defaultView?.addEventListener("focus", () => look(doc));
}
