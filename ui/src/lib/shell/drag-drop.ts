// Files dragged over and dropped on the window, as the shell reports them:
// enter (with the dragged paths), over while the pointer moves, then drop
// (with the absolute paths) or leave.
import { listen, type UnlistenFn } from "./event";

export interface DragPosition {
  x: number;
  y: number;
}

export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: DragPosition }
  | { type: "over"; position: DragPosition }
  | { type: "drop"; paths: string[]; position: DragPosition }
  | { type: "leave" };

export const DRAG_ENTER = "tavilund://drag-enter";
export const DRAG_OVER = "tavilund://drag-over";
export const DRAG_DROP = "tavilund://drag-drop";
export const DRAG_LEAVE = "tavilund://drag-leave";

interface WithPaths {
  paths?: unknown;
  position?: DragPosition;
}

function pathsOf(payload: WithPaths | null): string[] {
  const paths = payload?.paths;
  return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string") : [];
}

function positionOf(payload: WithPaths | null): DragPosition {
  return payload?.position ?? { x: 0, y: 0 };
}

// One handler for all four window events; resolves with one unsubscribe for
// all of them. When a subscription fails the ones already made are released.
export async function onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<UnlistenFn> {
  const offs: UnlistenFn[] = [];
  try {
    offs.push(
      await listen<WithPaths | null>(DRAG_ENTER, (e) =>
        handler({ type: "enter", paths: pathsOf(e.payload), position: positionOf(e.payload) }),
      ),
      await listen<WithPaths | null>(DRAG_OVER, (e) => handler({ type: "over", position: positionOf(e.payload) })),
      await listen<WithPaths | null>(DRAG_DROP, (e) =>
        handler({ type: "drop", paths: pathsOf(e.payload), position: positionOf(e.payload) }),
      ),
      await listen<null>(DRAG_LEAVE, () => handler({ type: "leave" })),
    );
  } catch (reason) {
    for (const off of offs) off();
    throw reason;
  }
  return () => {
    for (const off of offs) off();
  };
}
