import { describe, expect, it } from "vitest";

import { cn } from "./utils";

describe("cn", () => {
  it.each([
    [["px-2", "px-4"], "px-4"],
    [["sm:max-w-sm", "sm:max-w-lg"], "sm:max-w-lg"],
    [["text-sm text-muted-foreground", "text-xs"], "text-muted-foreground text-xs"],
    [["bg-primary", { "bg-destructive/10": true, hidden: false }], "bg-destructive/10"],
    [["a", undefined, null, false, "", ["b", ["c"]]], "a b c"],
    [["h-8", "size-7"], "size-7"],
  ])("joins %j into %s", (args, out) => {
    expect(cn(...(args as Parameters<typeof cn>))).toBe(out);
  });
});
