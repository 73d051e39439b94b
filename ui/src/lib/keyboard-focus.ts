// Marks on the root element whether the member is using the keyboard: set by
// a key press, cleared by a pointer's press. The stylesheet draws the focus
// ring from it where the web view's own rule for a keyboard focus does not
// (a focus the page moves after a key: back from a dialog closed with
// Escape, onto the control that stands where a used one stood).
//
// Runs on the page's one script thread; `installKeyboardFocus` is idempotent.
const MARK = "keyboard";
const MODIFIERS = new Set(["Shift", "Control", "Alt", "Meta", "AltGraph", "CapsLock"]);

let installed = false;

export function installKeyboardFocus(doc: Document = document): void {
  if (installed) return;
  installed = true;
  const root = doc.documentElement;
  doc.addEventListener(
    "keydown",
    (event) => {
      if (!MODIFIERS.has(event.key)) root.dataset[MARK] = "";
    },
    true,
  );
  doc.addEventListener("pointerdown", () => delete root.dataset[MARK], true);
}
