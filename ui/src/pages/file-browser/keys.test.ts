import { describe, expect, it } from "vitest";

import type { FileRowActions } from "@/components/FileRow";
import type { FileInfo, FileStatus } from "@/lib/api";

import { fromTextEntry, listKeysStep } from "./keys";

function row(id: string, status: FileStatus): FileInfo {
  return { file_id: id, name: id, folder: "", size: 0, uploaded_by: "Ana", uploaded_at: "", version: 1, status };
}

const ROWS = [row("a", "Available"), row("b", "LockedByYou"), row("c", "LockedByOther"), row("d", "LockedExpired")];

// Runs one key press through the list step; reports what it did.
function press(
  key: string,
  o: { focused?: number | null; search?: string; rows?: FileInfo[]; target?: object; ctrl?: boolean; meta?: boolean } = {},
) {
  const calls: string[] = [];
  const record =
    (name: string) =>
    (...args: unknown[]) =>
      calls.push([name, ...args].join(" "));
  const actions = Object.fromEntries(
    ["onCheckout", "onCheckin", "onCancelCheckout", "onForceUnlock", "onDownloadCopy", "onMove", "onDelete", "onShowHistory"].map(
      (n) => [n, record(n)],
    ),
  ) as unknown as FileRowActions;
  let focused: number | null = o.focused ?? null;
  let search = o.search ?? "";
  let prevented = false;
  const event = {
    key,
    ctrlKey: o.ctrl ?? false,
    metaKey: o.meta ?? false,
    target: o.target ?? { tagName: "BODY" },
    preventDefault: () => {
      prevented = true;
    },
  } as unknown as KeyboardEvent;
  const handled = listKeysStep({
    displayFiles: o.rows ?? ROWS,
    focusedIndex: focused,
    setFocusedIndex: (i) => {
      focused = i;
    },
    searchQuery: search,
    setSearchQuery: (q) => {
      search = q;
    },
    searchRef: { current: null },
    actions,
  })(event);
  return { handled, prevented, focused, search, calls };
}

describe("the list keys", () => {
  it.each<[string, number | null, number | null]>([
    ["ArrowDown", null, 0],
    ["ArrowUp", null, 3],
    ["ArrowDown", 1, 2],
    ["ArrowDown", 3, 3],
    ["ArrowUp", 0, 0],
    ["Home", 2, 0],
    ["End", null, 3],
  ])("%s from %j focuses %j", (key, from, to) => {
    const r = press(key, { focused: from });
    expect([r.handled, r.prevented, r.focused]).toEqual([true, true, to]);
  });

  it.each<[number, string]>([
    [0, "onCheckout a timed"],
    [1, "onCheckin b"],
    [2, "onDownloadCopy c"],
    [3, "onCheckout d timed"],
  ])("Enter on row %d runs %s", (focused, call) => {
    const r = press("Enter", { focused });
    expect([r.handled, r.prevented, r.calls]).toEqual([true, true, [call]]);
  });

  it.each<[string, Parameters<typeof press>[1]]>([
    ["ArrowDown with Ctrl", { ctrl: true }],
    ["ArrowUp with ⌘", { meta: true }],
    ["ArrowDown in a text field", { target: { tagName: "INPUT", type: "text" } }],
    ["Home in a search field", { target: { tagName: "INPUT", type: "search" } }],
    ["End in a text area", { target: { tagName: "TEXTAREA" } }],
    ["ArrowDown in an editable element", { target: { tagName: "DIV", isContentEditable: true } }],
    ["ArrowDown in an empty list", { rows: [] }],
    ["Enter without a focused row", { focused: null }],
    ["Enter with Ctrl", { focused: 0, ctrl: true }],
    ["Enter in a text field", { focused: 0, target: { tagName: "INPUT", type: "text" } }],
    ["Enter on a row past the end", { focused: 9 }],
    ["Enter in an open dialog", { focused: 0, target: { tagName: "BUTTON", closest: () => ({}) } }],
    ["Escape in an open dialog", { focused: 0, target: { tagName: "BUTTON", closest: () => ({}) } }],
  ])("ignore %s", (name, o) => {
    const key = name.split(" ")[0];
    const r = press(key, o);
    expect([r.handled, r.prevented, r.calls]).toEqual([false, false, []]);
  });

  it("keeps list keys for a checkbox or a button, which take no text", () => {
    expect(fromTextEntry({ target: { tagName: "INPUT", type: "checkbox" } } as unknown as KeyboardEvent)).toBe(false);
    expect(press("ArrowDown", { target: { tagName: "BUTTON" } }).focused).toBe(0);
  });

  it("Escape clears the focus first, then the search, also from a text field", () => {
    const inField = { tagName: "INPUT", type: "text" };
    let r = press("Escape", { focused: 2, search: "rep", target: inField });
    expect([r.handled, r.focused, r.search]).toEqual([true, null, "rep"]);
    r = press("Escape", { focused: null, search: "rep", target: inField, ctrl: true });
    expect([r.handled, r.focused, r.search]).toEqual([true, null, ""]);
    r = press("Escape", { focused: null, search: "" });
    expect(r.handled).toBe(false);
  });
});
