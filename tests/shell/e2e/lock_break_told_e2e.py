#!/usr/bin/env python3
"""A lock broken by a teammate is told to its holder, every time, in the real
window.

Member A works in the window; member B is a tavilund-headless process on the
same moto bucket. A checks out two files: one A leaves as it came, one A
edits (the edits saved in the copy). B breaks both locks, each with its own
reason. A's next refresh shows both rows free and tells A, for each file,
who broke the lock and why and where the copy is kept; the time from the
refresh to each toast is printed. The toasts close by Escape and by their
close button. The edited file's name is 246 bytes long: checking it out
again keeps A's copy beside the new one, under a name that fits the file
system's 255 bytes, from a question that fits the window. Run it on a
display of its own and a private session bus:

    xvfb-run -a dbus-run-session -- python3 lock_break_told_e2e.py --app build/tavilund-automation
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import (click_at, element_at, members_on_moto, refreshed, run_e2e, wait_toast,  # noqa: E402
                         wait_until)
from file_browser_e2e import PASSPHRASE  # noqa: E402

BUCKET = "lock-break-told-e2e"
# 246 bytes of UTF-8: "edited--", 117 two-byte letters, ".txt".
LONG = "edited--" + "\u00e9" * 117 + ".txt"
REASONS = {"untouched.txt": "Needed for the audit", LONG: "Client call in 5 min"}

# Where the open dialog stands in the window, and its footer's buttons.
DIALOG_PLACE = """
const d = document.querySelector('[data-slot="dialog-content"]');
if (!d) return null;
const inside = (r) => r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
const buttons = [...d.querySelectorAll('[data-slot="dialog-footer"] button')];
buttons.forEach((b) => b.scrollIntoView({block: 'nearest'}));
const r = d.getBoundingClientRect();
// Nothing in it reaches past its edges, nor holds text wider than itself
// (unless it cuts it on purpose, with an ellipsis).
const wide = [...d.querySelectorAll('*')].filter((e) => e.getBoundingClientRect().right > r.right + 0.5
    || e.scrollWidth > e.clientWidth + 1 && e.clientWidth > 0 && getComputedStyle(e).overflowX === 'visible')
  .map((e) => e.tagName + ' ' + (e.getAttribute('data-slot') ?? ''));
return {fits: inside(r) && wide.length === 0, wide,
        buttons: buttons.map((b) => [b.textContent, inside(b.getBoundingClientRect())])};
"""

ESCAPE = "\ue00c"
# WebDriver's key for an element in a request.
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
# The toasts spread out under the pointer, none of them moving.
TOASTS_STILL = """
const area = document.querySelector('[data-sonner-toaster]');
const toasts = area ? [...area.querySelectorAll('[data-sonner-toast]')] : [];
return toasts.length > 0 && toasts.every((t) => t.dataset.expanded === 'true') &&
    area.getAnimations({subtree: true}).length === 0;
"""

TITLES = """
return [...document.querySelectorAll('[data-sonner-toast] [data-title]')].map((t) => t.textContent);
"""

STATE = """
const text = (el) => el ? el.textContent : null;
return {
  rows: Object.fromEntries([...document.querySelectorAll('[data-slot="file-row"]')].map((r) => [
    text(r.querySelector('[data-slot="file-name"]')), r.dataset.status])),
  seen: window.__seenToasts ?? [],
};
"""

# Every toast title the page shows, kept with the time it first showed: a
# toast may come and go between two looks.
WATCH_TOASTS = """
window.__seenToasts = [];
new MutationObserver(() => {
  for (const t of document.querySelectorAll('[data-sonner-toast] [data-title]')) {
    if (!t.__seen) { t.__seen = true; window.__seenToasts.push([t.textContent, performance.now()]); }
  }
}).observe(document.body, {childList: true, subtree: true, characterData: true});
return performance.now();
"""


def checks(h):
    b = members_on_moto(h, BUCKET, PASSPHRASE)
    run = h.run

    ids = {}
    for name in REASONS:
        ids[name] = b.upload(name, f"{name}: first draft\n".encode())

    h.start_app()
    d = h.d

    def state():
        return d.execute(STATE)

    def row_button(name, label):
        return (f"//*[@data-slot='file-row'][.//*[@data-slot='file-name'][normalize-space()='{name}']]"
                f"//button[normalize-space()='{label}' and not(@disabled)]")

    def row_is(name, status, timeout=60):
        return wait_until(lambda: (s := state())["rows"].get(name) == status and s,
                          f"{name} as {status}", timeout=timeout)

    wait_until(lambda: d.execute("return !!document.querySelector('[data-app-page=\"browser\"]')"),
               "the file browser", timeout=120)
    # The first start shows the onboarding tour: skipped.
    wait_until(lambda: d.execute("return !!document.querySelector('[data-slot=\"tour-card\"]')"),
               "the onboarding tour", timeout=30)
    click_at(d, "//*[@data-slot='tour-card']//button[normalize-space()='Skip']", "Skip")

    for name in REASONS:
        row_is(name, "Available")
        click_at(d, row_button(name, "Edit"), f"{name}'s Edit")
        row_is(name, "LockedByYou")
    edited = os.path.join(h.home, ".tavilund", LONG)
    with open(edited, "ab") as f:
        f.write(b"A's unsaved thoughts\n")

    for name, reason in REASONS.items():
        b.ok("force_unlock_file", {"fileId": ids[name], "reason": reason})

    started = d.execute(WATCH_TOASTS)
    click_at(d, "//button[normalize-space()='Refresh' and not(@disabled)]", "the Refresh button")
    for name in REASONS:
        row_is(name, "Available")
    for name, reason in REASONS.items():
        copy = os.path.join(h.home, ".tavilund", name)
        told = f"Your lock on {name} was broken by B: {reason}. Your copy is kept at {copy}."
        try:
            seen = wait_until(lambda: [at for text, at in state()["seen"] if text == told],
                              f"the toast about {name}", timeout=60)
        except AssertionError as e:
            run.check(f"A is told who broke the lock on {name} and why", False, f"{e}; {state()}")
            continue
        print(f"FIGURE {name}: told {(seen[0] - started) / 1000:.1f} s after the refresh was asked",
              flush=True)
        run.check(f"A is told who broke the lock on {name} and why, once", len(seen) == 1, state())
    run.check("the edited copy is still there with A's edits",
              b"A's unsaved thoughts" in open(edited, "rb").read(), edited)

    # The next refresh tells nothing again.
    refreshed(d, lambda: click_at(d, "//button[normalize-space()='Refresh' and not(@disabled)]",
                                  "the Refresh button"))
    s = state()
    run.check("the next refresh tells no break a second time",
              all(sum(1 for text, _ in s["seen"] if text.startswith(f"Your lock on {name}")) == 1
                  for name in REASONS), s)

    # Both toasts close at the member's word: Escape the front one, the close
    # button the other.
    broken = lambda: [t for t in d.execute(TITLES) if t.startswith("Your lock on")]  # noqa: E731
    before = broken()
    # A real key press, as the keyboard sends it.
    d.s("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
        {"type": "keyDown", "value": ESCAPE}, {"type": "keyUp", "value": ESCAPE}]}]})
    wait_until(lambda: len(broken()) == len(before) - 1, "Escape to close a toast")
    # The pointer over the toasts spreads them out, which moves the close
    # button: a press that lands before they stand still is released beside
    # the button and closes nothing. The pointer goes there first, and the
    # press waits until the toasts are spread and no move of theirs runs.
    close = element_at(d, "//*[@data-sonner-toast][.//*[@data-title][starts-with(normalize-space(), "
                          "'Your lock on')]]//button[@data-close-button]", "a toast's close button")
    d.s("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse",
                                          "parameters": {"pointerType": "mouse"}, "actions": [
        {"type": "pointerMove", "origin": {ELEMENT: close}, "x": 0, "y": 0}]}]})
    wait_until(lambda: d.execute(TOASTS_STILL), "the toasts spread out and still")
    d.s("POST", f"/element/{close}/click", {})
    wait_until(lambda: broken() == [], "the close button to close the other")
    run.check("the toasts of the broken locks close by Escape and by their close button", True)

    # The long name checked out again: the question, then A's copy kept
    # beside the new one.
    click_at(d, row_button(LONG, "Edit"), "the long name's Edit")
    place = wait_until(lambda: d.execute(DIALOG_PLACE), "the question about A's edits", timeout=60)
    run.check("the question fits the window, its buttons inside it",
              place["fits"] and all(inside for _, inside in place["buttons"]), place)
    click_at(d, "//*[@data-slot='dialog-footer']//button[normalize-space()='Check out and keep my copy']",
             "Check out and keep my copy")
    told = wait_toast(d, lambda t: t.startswith("Your edits were kept in ") or "IO error" in t,
                      "where A's edits were kept", timeout=60)[0]
    kept = told[len("Your edits were kept in "):]
    name = os.path.basename(kept)
    run.check("the copy is kept under a name that fits the file system and says what it holds",
              told.startswith("Your edits were kept in ") and len(name.encode()) <= 255
              and name.endswith(" (my edits).txt") and os.path.isfile(kept)
              and b"A's unsaved thoughts" in open(kept, "rb").read(), told)
    row_is(LONG, "LockedByYou")
    run.check("and the new working copy holds the stored version",
              open(edited, "rb").read() == f"{LONG}: first draft\n".encode(), edited)
    b.close()


def main():
    return run_e2e("tavilund-lock-break-e2e-", checks)


if __name__ == "__main__":
    sys.exit(main())
