import { describe, expect, it } from "vitest";

import { placeCard } from "./placement";

const rect = (left: number, top: number, width = 100, height = 30) => ({ left, top, width, height, bottom: top + height });
const view = { width: 1200, height: 800 };

describe("placeCard", () => {
  it.each([
    ["below the target, centred", rect(500, 20), "bottom", view, { top: 62, left: 410 }],
    ["to the left, centred vertically", rect(700, 300), "left", view, { top: 250, left: 408 }],
    ["pushed back from the right edge", rect(1150, 20), "bottom", view, { top: 62, left: 912 }],
    ["pushed back from the left edge", rect(0, 20), "bottom", view, { top: 62, left: 8 }],
    ["pushed up from the bottom edge", rect(500, 760), "bottom", view, { top: 662, left: 410 }],
    ["kept below the top edge", rect(700, 0, 100, 10), "left", view, { top: 8, left: 408 }],
    ["8 wins in a window too small for both limits", rect(100, 100), "bottom", { width: 200, height: 100 }, { top: 8, left: 8 }],
  ] as const)("%s", (_, target, side, v, expected) => {
    expect(placeCard(target, side, v)).toEqual(expected);
  });
});
