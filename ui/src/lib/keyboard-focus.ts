// The page's keyboard focus: one state, one set of listeners on the
// document, one list of what counts as a control. It does four things.
//
// The keyboard mark. The root element carries `data-keyboard` while the
// member is using the keyboard: set by a key press, cleared by a pointer's
// press. The stylesheet draws the focus ring from it where the web view's
// own rule for a keyboard focus does not (a focus the page moves after a
// key: back from a dialog closed with Escape, onto the control that stands
// where a used one stood).
//
// Keeping the focus. When the control that held the focus goes away under it
// (a button disabled while its action runs, a button swapped for the next
// one of its place such as the storage step's test for Continue, a strip that
// leaves with its button such as the offline banner, a toast that closes
// under its own button), the browser drops the focus on the page, where no
// ring shows and the next Tab goes on from wherever the control stood,
// possibly into another file's row. The focus goes instead, in this order:
// to the control itself once it can take the focus again (a disabled control
// waits for that); to the control that now stands at its place, that is at
// the same position among the controls of the nearest part of the page still
// there, never a control of another file's row (for a row's control: the
// file's row, else the list); for a toast's control, back to where the focus
// came from into the toasts. It is scrolled into view. Nothing moves while a
// control holds the focus, after a pointer was pressed anywhere (the member's
// own choice), for a menu's items (the menu gives the focus back to its
// button) or once the control's dialog closed (the dialog kit gives it back,
// below).
//
// Giving the focus back when a dialog closes (`currentOpener`, taken by a
// dialog as it opens, and `returnFocus`): to the control that opened it, or,
// when that control is gone (a row's menu item, a card that left with its
// lock), to the row of the file acted on, then to the file list; scrolled
// into view. The opener is the focused control, else the last control a
// member focused or pressed outside any dialog, menu or toast; after a
// right-click on a file's row (its context menu), that row or the row's
// control pressed, not the list the press focused. A menu whose
// pick opened a dialog leaves the focus to that dialog (`focusInDialog`, as
// the menu closes): handed to the menu's button as the menu's content leaves
// after its exit animation, the focus would be pulled back into the dialog
// by its trap, which selects the field's text, and the next key would
// replace what the member had typed meanwhile.
//
// Tab out of the toasts goes on in the document's order, as everywhere: the
// notifier would send the focus back to where it came from into the toasts,
// and a Tab from the page's last control (which wraps round into the toasts)
// would then never leave the loop of that control and the toasts.
//
// Runs on the page's one script thread; `installKeyboardFocus` is idempotent
// and runs before the page is first drawn.

// What can hold the keyboard focus (a tab stop).
export const CONTROL = 'button, a[href], input, select, textarea, summary, [tabindex]:not([tabindex="-1"])';
const ROW = "[data-file-id]";
const MENU = '[role="menu"]';
const DIALOG = '[data-slot="dialog-content"], [role="alertdialog"]';
const TOAST = "[data-sonner-toast]";
const TOAST_AREA = "[data-sonner-toaster]";
const PAGE = "[data-page]";
// What stands over the page: a control there opens no dialog.
const OVERLAY = `[role="dialog"], [role="alertdialog"], ${MENU}, ${TOAST_AREA}`;
// Where the focus goes when nothing of a file's row is left: the list; else
// the search field (a search that now matches nothing has no list: the query
// is what the member changes next); else the open tab (Who's Editing with
// the card gone: never another file's card, whose button would act on that
// file); else the open tab's panel.
const LISTS = [
  '[data-slot="file-list"]',
  '[data-slot="search-sort-bar"] input',
  '[role="tab"][data-state="active"]',
  '[role="tabpanel"][data-state="active"]',
];

const MARK = "keyboard";
const MODIFIERS = new Set(["Shift", "Control", "Alt", "Meta", "AltGraph", "CapsLock"]);

export interface Opener {
  element: Element | null;
  fileId: string | null;
}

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

// The place of the control that holds the focus, or held it last.
let held: Place | null = null;
// A place whose control lost the focus and has not had it back yet.
let lost: Place | null = null;
// The last control (or file row) focused or pressed outside any overlay.
let lastOutside: Element | null = null;
let installed = false;

const controlsOf = (root: Element) => [...root.querySelectorAll<HTMLElement>(CONTROL)];
const shown = (el: Element) => el.isConnected && el.getClientRects().length > 0;
const isIn = (place: Place, selector: string) => place.anchors.find((a) => a.element.matches(selector));
const fileIdOf = (el: Element | null | undefined) => el?.closest(ROW)?.getAttribute("data-file-id") ?? null;
const rowsOf = (root: ParentNode, fileId: string) => root.querySelectorAll(`[data-file-id="${CSS.escape(fileId)}"]`);

// A control the focus can go to now.
function usable(el: Element | null): el is HTMLElement {
  if (!(el instanceof HTMLElement) || (el as HTMLButtonElement).disabled) return false;
  return !el.closest("[inert], [aria-hidden='true']") && shown(el);
}

// Focuses `el` and scrolls it into view as little as needed.
export function focusAndShow(el: HTMLElement): void {
  el.focus({ preventScroll: true });
  el.scrollIntoView({ block: "nearest", inline: "nearest" });
}

// Keeping the focus.

function placeOf(el: HTMLElement, cameFrom: Place | null): Place {
  const anchors: Anchor[] = [];
  for (let a = el.parentElement; a !== null; a = a.parentElement) {
    anchors.push({ element: a, index: controlsOf(a).indexOf(el) });
    if (a.matches(PAGE) || a.matches(DIALOG) || a.matches(TOAST)) break;
  }
  return { element: el, fileId: fileIdOf(el), anchors, cameFrom };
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
  for (const row of rowsOf(root, place.fileId ?? "")) {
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

function hold(target: EventTarget | null): void {
  if (!(target instanceof HTMLElement) || !target.matches(CONTROL)) return;
  let cameFrom: Place | null = null;
  if (target.closest(TOAST)) cameFrom = held && isIn(held, TOAST) ? held.cameFrom : held;
  held = placeOf(target, cameFrom);
  lost = null;
}

// Giving the focus back after a dialog.

function noteOutside(target: EventTarget | null): void {
  if (!(target instanceof Element) || target.closest(OVERLAY)) return;
  lastOutside = target.closest(CONTROL) ?? target.closest(ROW) ?? lastOutside;
}

// A right-click on a file's row opens the row's menu: a dialog opened from
// it gives the focus back to that row, or to the row's control that was
// pressed. The press before it focused the list that holds the rows (it is
// the nearest control), which would take the focus back instead, with no
// row marked.
function noteRowMenu(target: EventTarget | null): void {
  if (!(target instanceof Element) || target.closest(OVERLAY)) return;
  const row = target.closest(ROW);
  if (row === null) return;
  const control = target.closest(CONTROL);
  lastOutside = control !== null && row.contains(control) ? control : row;
}

export function currentOpener(doc: Document = document): Opener {
  const active = doc.activeElement;
  const element = active && active !== doc.body && !active.closest(OVERLAY) ? active : lastOutside;
  return { element, fileId: fileIdOf(element) };
}

// Shown and outside anything inert: the focus may go back there.
function shownLive(el: Element | null): el is HTMLElement {
  return el instanceof HTMLElement && shown(el) && !el.closest("[inert]");
}

function enabledControl(el: HTMLElement): boolean {
  return el.matches(CONTROL) && !(el as HTMLButtonElement).disabled;
}

// The element that takes the focus back, or null when none is left.
export function returnTarget(opener: Opener, doc: Document = document): HTMLElement | null {
  if (shownLive(opener.element) && enabledControl(opener.element)) return opener.element;
  if (opener.fileId !== null) {
    for (const row of rowsOf(doc, opener.fileId)) {
      if (!shownLive(row)) continue;
      const control = [...row.querySelectorAll<HTMLElement>(CONTROL)].find((el) => shownLive(el) && enabledControl(el));
      if (control) return control;
    }
  }
  for (const place of LISTS) {
    const el = doc.querySelector(place);
    if (shownLive(el)) return el;
  }
  return null;
}

export function returnFocus(opener: Opener, doc: Document = document): boolean {
  const target = returnTarget(opener, doc);
  if (!target) return false;
  focusAndShow(target);
  return true;
}

// A dialog holds the focus. As a menu closes, its content is gone: the focus
// is on the page itself (Escape, a pick that opens nothing) unless something
// the pick opened took it.
export function focusInDialog(doc: Document = document): boolean {
  return doc.activeElement?.closest(DIALOG) != null;
}

// Tab out of the toasts.

function tabOutOfToasts(event: KeyboardEvent, doc: Document): void {
  if (event.key !== "Tab" || event.ctrlKey || event.altKey || event.metaKey || event.defaultPrevented) return;
  const active = doc.activeElement;
  if (!(active instanceof HTMLElement) || active.closest(TOAST_AREA) === null) return;
  const all = [...doc.querySelectorAll<HTMLElement>(CONTROL)].filter((el) => el === active || usable(el));
  const inToasts = all.filter((el) => el.closest(TOAST_AREA) !== null);
  const edge = event.shiftKey ? inToasts[0] : inToasts[inToasts.length - 1];
  if (active !== edge) return;
  const outside = all.filter((el) => el.closest(TOAST_AREA) === null);
  if (outside.length === 0) return;
  // The page's control after the toasts (before them, going back), round
  // the document's ends.
  const at = all.indexOf(active);
  const after = all.slice(at + 1).find((el) => el.closest(TOAST_AREA) === null) ?? outside[0];
  const before = all.slice(0, at).reverse().find((el) => el.closest(TOAST_AREA) === null) ?? outside[outside.length - 1];
  const target = event.shiftKey ? before : after;
  event.preventDefault();
  target.focus();
  // The notifier, seeing the focus leave, has put it back where it came
  // from: once outside the toasts, the move is the page's own.
  if (doc.activeElement !== target) target.focus();
}

export function installKeyboardFocus(doc: Document = document): void {
  if (installed) return;
  installed = true;
  const root = doc.documentElement;
  doc.addEventListener(
    "keydown",
    (event) => {
      if (!MODIFIERS.has(event.key)) root.dataset[MARK] = "";
      tabOutOfToasts(event, doc);
    },
    true,
  );
  doc.addEventListener(
    "focusin",
    (event) => {
      hold(event.target);
      noteOutside(event.target);
    },
    true,
  );
  doc.addEventListener(
    "pointerdown",
    (event) => {
      delete root.dataset[MARK];
      held = null;
      lost = null;
      noteOutside(event.target);
    },
    true,
  );
  doc.addEventListener("contextmenu", (event) => noteRowMenu(event.target), true);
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
