// Where a tooltip stands beside its control: above it (below when there is
// no room above), clear of the control, and at least MARGIN_PX inside every
// edge of the window. With room on neither side (a window too small for it)
// it keeps inside the top edge.
export const MARGIN_PX = 8;
export const GAP_PX = 4;

export interface Rect {
  top: number;
  bottom: number;
  left: number;
  width: number;
}

export function tooltipPosition(
  at: Rect,
  size: { width: number; height: number },
  view: { width: number; height: number },
): { top: number; left: number } {
  const above = at.top - GAP_PX - size.height;
  const below = at.bottom + GAP_PX;
  const top = above >= MARGIN_PX || below + size.height > view.height - MARGIN_PX ? Math.max(MARGIN_PX, above) : below;
  const centred = at.left + at.width / 2 - size.width / 2;
  const left = Math.max(MARGIN_PX, Math.min(centred, view.width - MARGIN_PX - size.width));
  return { top, left };
}
