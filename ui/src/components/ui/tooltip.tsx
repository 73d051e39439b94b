// Tooltip of the widget kit: a short text shown beside a control (the page
// draws it; the web view's own tooltips cover what is under them and take
// the first click). Runs on the page's one script thread.
import * as React from "react";
import { createPortal } from "react-dom";
import { Slot } from "@radix-ui/react-slot";

import { MARGIN_PX, tooltipPosition } from "@/lib/tooltip-position";

// How long the pointer rests on a control before its tooltip shows; the
// keyboard focus shows it at once.
const HOVER_DELAY_MS = 500;
const MAX_WIDTH_PX = 320;

function TooltipBubble({ id, text, anchor }: { id: string; text: string; anchor: HTMLElement }) {
  const ref = React.useRef<HTMLDivElement>(null);
  const [at, setAt] = React.useState<{ top: number; left: number } | null>(null);
  React.useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setAt(
      tooltipPosition(anchor.getBoundingClientRect(), el.getBoundingClientRect(), {
        width: window.innerWidth,
        height: window.innerHeight,
      }),
    );
  }, [anchor, text]);
  return createPortal(
    <div
      ref={ref}
      id={id}
      role="tooltip"
      data-slot="tooltip"
      style={{
        top: at?.top ?? 0,
        left: at?.left ?? 0,
        maxWidth: `min(${MAX_WIDTH_PX}px, calc(100vw - ${2 * MARGIN_PX}px))`,
        visibility: at === null ? "hidden" : undefined,
      }}
      className="pointer-events-none fixed z-[60] rounded-md bg-popover px-2 py-1 text-xs [overflow-wrap:anywhere] text-popover-foreground shadow-md ring-1 ring-foreground/10 select-none"
    >
      {text}
    </div>,
    document.body,
  );
}

type TriggerProps = React.HTMLAttributes<HTMLElement> & { "data-tooltip"?: string };

// A short text beside its control while the pointer rests on it or the
// keyboard focus is on it. It never takes a click (the pointer goes through
// it), never covers its control, stays inside the window, and goes as soon
// as the control is pressed, anything scrolls, or the window loses the focus.
// `when` (optional) says at the moment of showing, given the control,
// whether it is wanted (a name's tooltip only while the name shows cut, say).
function Tooltip({
  text,
  when,
  children,
}: {
  text: string | undefined;
  when?: (control: HTMLElement) => boolean;
  children: React.ReactElement<TriggerProps>;
}) {
  const id = React.useId();
  const [anchor, setAnchor] = React.useState<HTMLElement | null>(null);
  const timer = React.useRef<number | undefined>(undefined);
  const hide = React.useCallback(() => {
    window.clearTimeout(timer.current);
    setAnchor(null);
  }, []);
  React.useEffect(() => hide, [hide]);
  React.useEffect(() => {
    if (anchor === null) return;
    window.addEventListener("scroll", hide, true);
    window.addEventListener("blur", hide);
    return () => {
      window.removeEventListener("scroll", hide, true);
      window.removeEventListener("blur", hide);
    };
  }, [anchor, hide]);
  const show = (el: HTMLElement) => {
    if (text === undefined || text === "" || (when !== undefined && !when(el))) return;
    // A control whose menu is open has the menu beside it, not the tooltip.
    if (el.getAttribute("aria-expanded") !== "true") setAnchor(el);
  };
  return (
    <>
      <Slot
        data-tooltip={text}
        aria-describedby={anchor !== null ? id : undefined}
        onPointerEnter={(event: React.PointerEvent<HTMLElement>) => {
          if (event.pointerType !== "mouse") return;
          const el = event.currentTarget;
          window.clearTimeout(timer.current);
          timer.current = window.setTimeout(() => show(el), HOVER_DELAY_MS);
        }}
        onPointerLeave={hide}
        onPointerDown={hide}
        onFocus={(event: React.FocusEvent<HTMLElement>) => {
          const el = event.currentTarget;
          if (el.matches(":focus-visible")) show(el);
        }}
        onBlur={hide}
        onKeyDown={() => {
          // Any key acts on the control (Enter opens its menu): the tooltip
          // stands aside.
          if (anchor !== null) hide();
        }}
      >
        {children}
      </Slot>
      {anchor !== null && text !== undefined && <TooltipBubble id={id} text={text} anchor={anchor} />}
    </>
  );
}

// Whether a text element shows its text cut (by an ellipsis, say).
function isCut(el: HTMLElement): boolean {
  return (el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight);
}

export { isCut, Tooltip };
