import * as React from "react";
import { useTheme } from "next-themes";
import { CircleCheckIcon, InfoIcon, OctagonXIcon, TriangleAlertIcon, XIcon } from "lucide-react";
import { Toaster as Sonner, type ToasterProps } from "sonner";

// What stands over the page and has Escape for itself: a modal dialog, a
// question, an open menu (the tour's card is a dialog that says it is not
// modal).
const OVERLAYS = '[role="dialog"]:not([aria-modal="false"]), [role="alertdialog"], [role="menu"]';
const TOAST = "[data-sonner-toast]";
// The room kept free for the toasts at the bottom of the window, as the CSS
// variable the page's lists leave out of their height (so a toast never
// covers a list's controls); unset while no toast shows.
export const TOAST_ROOM_VAR = "--toast-room";
const ROOM_MARGIN_PX = 8;

// Closes `toast` as its close button does (its own handlers included).
function closeToast(toast: Element): boolean {
  const close = toast.querySelector<HTMLButtonElement>("[data-close-button]");
  if (!close) return false;
  close.click();
  return true;
}

// Escape closes the toast that holds the keyboard focus. Elsewhere it closes
// the front toast once nothing else took the key (a dialog or a menu that
// closes, the page's own uses of Escape: the list focus, the search), so
// every press does one thing.
function closeOnEscape(event: KeyboardEvent): void {
  if (event.key !== "Escape" || event.defaultPrevented || event.isComposing) return;
  const focused = document.activeElement?.closest(TOAST);
  if (focused) {
    if (closeToast(focused)) event.preventDefault();
    return;
  }
  if (document.querySelector(OVERLAYS) !== null) return;
  // After every other handler of this press has had it.
  window.setTimeout(() => {
    if (event.defaultPrevented) return;
    const front = document.querySelector(`${TOAST}[data-front="true"]`);
    if (front) closeToast(front);
  }, 0);
}

// The height the shown toasts take at the bottom of the window (0 with none).
function toastRoom(): number {
  let top = window.innerHeight;
  for (const t of document.querySelectorAll(`${TOAST}[data-visible="true"]:not([data-removed="true"])`)) {
    top = Math.min(top, t.getBoundingClientRect().top);
  }
  return top < window.innerHeight ? Math.ceil(window.innerHeight - top) + ROOM_MARGIN_PX : 0;
}

// Keeps TOAST_ROOM_VAR on the root element up to date as toasts come, go,
// grow and move (their own animations included), watching the toast area
// `area` alone.
function useToastRoom(area: React.RefObject<HTMLElement | null>): void {
  React.useEffect(() => {
    const root = document.documentElement;
    const watched = area.current;
    if (!watched) return;
    let shown = -1;
    const measure = () => {
      const room = toastRoom();
      if (room === shown) return;
      shown = room;
      // Unset while no toast shows.
      if (room === 0) root.style.removeProperty(TOAST_ROOM_VAR);
      else root.style.setProperty(TOAST_ROOM_VAR, `${room}px`);
    };
    const observer = new MutationObserver(measure);
    observer.observe(watched, { subtree: true, childList: true, attributes: true, characterData: true });
    watched.addEventListener("transitionend", measure);
    window.addEventListener("resize", measure);
    measure();
    return () => {
      observer.disconnect();
      watched.removeEventListener("transitionend", measure);
      window.removeEventListener("resize", measure);
      root.style.removeProperty(TOAST_ROOM_VAR);
    };
  }, [area]);
}

// The one toast area of the UI. Its surface follows the page's theme through
// the popover tokens, and the notifier's own colours (a toast's second line,
// its buttons) follow the theme the page is drawn in. Every toast has a close
// button and closes on Escape; a long text wraps (a name with no spaces
// included; a name drawn as one, ../ToastText, stays on one line, cut), and a
// long title or second line scrolls inside the toast, so every toast fits
// the window. Tab leaves the toasts in the document's
// order (lib/keyboard-focus.ts).
function Toaster({ ...props }: ToasterProps) {
  const { resolvedTheme } = useTheme();
  const area = React.useRef<HTMLDivElement>(null);
  useToastRoom(area);
  React.useEffect(() => {
    document.addEventListener("keydown", closeOnEscape);
    return () => document.removeEventListener("keydown", closeOnEscape);
  }, []);
  return (
    <div ref={area} data-slot="toaster" className="contents">
      <Sonner
        theme={resolvedTheme === "dark" ? "dark" : "light"}
        position="bottom-right"
        visibleToasts={3}
        closeButton
        className="toaster group"
        icons={{
          success: <CircleCheckIcon className="size-4" />,
          info: <InfoIcon className="size-4" />,
          warning: <TriangleAlertIcon className="size-4" />,
          error: <OctagonXIcon className="size-4" />,
          close: <XIcon className="size-3" />,
        }}
        toastOptions={{
          classNames: {
            // The keyboard's focus on a toast and on its buttons shows.
            toast: "focus-visible:ring-[3px]! focus-visible:ring-ring/50!",
            closeButton: "focus-visible:ring-2! focus-visible:ring-ring!",
            actionButton: "focus-visible:ring-2! focus-visible:ring-ring!",
            cancelButton: "focus-visible:ring-2! focus-visible:ring-ring!",
            content: "min-w-0",
            title: "max-h-[30vh] overflow-y-auto [overflow-wrap:anywhere]",
            description: "max-h-[20vh] overflow-y-auto [overflow-wrap:anywhere]",
          },
        }}
        style={
          {
            "--normal-bg": "var(--popover)",
            "--normal-text": "var(--popover-foreground)",
            "--normal-border": "var(--border)",
            "--border-radius": "var(--radius)",
          } as React.CSSProperties
        }
        {...props}
      />
    </div>
  );
}

export { Toaster };
