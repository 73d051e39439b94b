// Where the tour's card stands next to its target: below it or to its left,
// then held inside the window with a margin.
import type { Side } from "./steps";

export const CARD_WIDTH = 280;
// Assumed for placement; the card's real height follows its text.
export const CARD_HEIGHT = 130;
export const GAP = 12;
export const MARGIN = 8;

export interface Position {
  top: number;
  left: number;
}

export interface TargetRect {
  top: number;
  bottom: number;
  left: number;
  width: number;
  height: number;
}

export function placeCard(rect: TargetRect, side: Side, view: { width: number; height: number }): Position {
  let top: number;
  let left: number;
  if (side === "bottom") {
    top = rect.bottom + GAP;
    left = rect.left + rect.width / 2 - CARD_WIDTH / 2;
  } else {
    top = rect.top + rect.height / 2 - CARD_HEIGHT / 2;
    left = rect.left - CARD_WIDTH - GAP;
  }
  // The lower bound is applied last: in a window too small for both, the
  // card keeps its margin at the top and left.
  left = Math.max(MARGIN, Math.min(left, view.width - CARD_WIDTH - MARGIN));
  top = Math.max(MARGIN, Math.min(top, view.height - CARD_HEIGHT - MARGIN));
  return { top, left };
}
