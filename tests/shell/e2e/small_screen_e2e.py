#!/usr/bin/env python3
"""The window on an 800x600 screen (the test's own display).

The window state remembers a 1200x800 window placed at (300, 200), as on a
larger monitor. The application opens no larger than the screen and fully on
it, and in the page the header's buttons, the selected folder chip, "New"
and the sync text all lie inside the window. Run it on a display of that
size and a private session bus:

    xvfb-run -a -s "-screen 0 800x600x24" dbus-run-session -- \\
        python3 small_screen_e2e.py --app build/tavilund-automation
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import members_on_moto, run_e2e, wait_until  # noqa: E402
from file_browser_e2e import PASSPHRASE  # noqa: E402

BUCKET = "small-screen-e2e"
FOLDERS = [f"Quarterly reports {n:02d}" for n in range(1, 9)]

GEOMETRY = """
return {screen: [screen.width, screen.height],
        window: [window.screenX, window.screenY, window.outerWidth, window.outerHeight],
        view: [window.innerWidth, window.innerHeight]};
"""

# The parts that reach past the window's right edge or out of the folder strip.
OUTSIDE = """
const w = window.innerWidth;
const out = [];
if (document.documentElement.scrollWidth > w) out.push('page ' + document.documentElement.scrollWidth);
const strip = document.querySelector('[data-slot="folder-strip"]').getBoundingClientRect();
const check = (el, what, left, right) => {
  if (!el) { out.push(what + ' missing'); return; }
  const r = el.getBoundingClientRect();
  if (r.left < left - 0.5 || r.right > right + 0.5) out.push(what + ' ' + r.left + '-' + r.right);
};
check(document.querySelector('[aria-pressed="true"]')?.closest('[data-folder]'), 'selected chip', strip.left, strip.right);
check(document.querySelector('[aria-label="Create new folder"]'), 'New', 0, w);
for (const b of document.querySelectorAll('[data-slot="browser-header"] button')) {
  check(b, 'header ' + (b.getAttribute('aria-label') || b.textContent), 0, w);
}
const title = document.querySelector('[data-slot="header-title"]').getBoundingClientRect();
const actions = document.querySelector('[data-slot="header-actions"]').getBoundingClientRect();
if (title.top < actions.bottom && actions.top < title.bottom && title.right > actions.left) out.push('title under the buttons');
const sync = document.querySelector('[data-slot="sync-indicator"]');
if (sync.getClientRects().length !== 1 || sync.getBoundingClientRect().height > 20) out.push('sync wraps');
return out;
"""


def checks(h):
    b = members_on_moto(h, BUCKET, PASSPHRASE)
    run = h.run
    for n, folder in enumerate(FOLDERS):
        b.upload(f"file-{n}.txt", f"file {n}\n".encode(), folder)
    b.close()

    state_dir = os.path.join(h.home, ".config", "tavilund")
    os.makedirs(state_dir, exist_ok=True)
    with open(os.path.join(state_dir, ".window-state.json"), "w") as f:
        json.dump({"main": {"width": 1200, "height": 800, "x": 300, "y": 200, "maximized": False,
                            "visible": True, "decorated": True, "fullscreen": False}}, f)

    h.start_app()
    d = h.d
    g = d.execute(GEOMETRY)
    x, y, width, height = g["window"]
    run.check("the screen is the test's 800x600", g["screen"] == [800, 600], g)
    run.check("the window is no larger than the screen", width <= 800 and height <= 600, g)
    run.check("the window lies fully on the screen",
              x >= 0 and y >= 0 and x + width <= 800 and y + height <= 600, g)

    wait_until(lambda: d.execute("return !!document.querySelector('[data-slot=\"file-row\"],"
                                 " [data-slot=\"empty-state\"]')"), "the first listing", timeout=120)
    wait_until(lambda: d.execute(
        "return document.querySelector('[data-slot=\"sync-indicator\"]')?.dataset.state === 'synced'"),
        "the synced indicator", timeout=60)
    outside = d.execute(OUTSIDE)
    run.check("the header, the folder bar and the sync text fit the window", outside == [], outside)

    # The last folder, picked without scrolling to it, scrolls into view.
    d.execute(f"document.querySelector('[data-folder=\"{FOLDERS[-1]}\"] button').click();")
    wait_until(lambda: d.execute(
        f"return document.querySelector('[data-folder=\"{FOLDERS[-1]}\"] button')"
        ".getAttribute('aria-pressed') === 'true'"), "the last folder selected")
    try:
        wait_until(lambda: d.execute(OUTSIDE) == [], "the chip in view", timeout=10)
        outside = []
    except AssertionError:
        outside = d.execute(OUTSIDE)
    run.check("the selected last folder is scrolled into view, New still reachable",
              outside == [], outside)


def main():
    return run_e2e("tavilund-small-screen-e2e-", checks)


if __name__ == "__main__":
    sys.exit(main())
