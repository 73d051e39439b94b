import { describe, expect, it } from "vitest";

import { tooltipPosition } from "./tooltip-position";

const VIEW = { width: 800, height: 600 };
const control = (top: number, left: number, width = 28, height = 28) => ({ top, bottom: top + height, left, width });

describe("tooltipPosition", () => {
  it.each([
    ["above a control with room above, centred on it", control(300, 400), { width: 100, height: 20 }, { top: 276, left: 364 }],
    ["below a control at the window's top", control(10, 400), { width: 100, height: 20 }, { top: 42, left: 364 }],
    ["held inside the right edge", control(300, 780, 16), { width: 200, height: 20 }, { top: 276, left: 592 }],
    ["held inside the left edge", control(300, 0, 16), { width: 200, height: 20 }, { top: 276, left: 8 }],
    // No room above nor below: it stays inside the top edge.
    ["a tall tooltip beside a control in the middle", control(250, 400, 28, 100), { width: 320, height: 300 }, { top: 8, left: 254 }],
  ])("%s", (_what, at, size, place) => {
    expect(tooltipPosition(at, size, VIEW)).toEqual(place);
  });
});
