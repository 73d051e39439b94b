#!/usr/bin/env python3
"""End-to-end run of the desktop facilities the page calls, in the test build
under WebKitWebDriver: the native confirm and alert (answered from a scripted
dialog file), opening links through the desktop's URI launcher (a handler of
our own registered in a private XDG_DATA_HOME), the save picker's write scope,
file drops played through the window's drop handling, notifications and the
restored window size. Run it on a display of its own and a private bus:

    xvfb-run -a dbus-run-session -- python3 facilities_e2e.py --app build/tavilund-automation
"""
import json
import os
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import run_e2e, scripted_dialogs, wait_until  # noqa: E402

SCHEMES = ["http", "https", "mailto", "tel"]


def install_fake_launcher(home):
    """A desktop entry handling every allowed scheme; it only writes down the
    address it was started with, one line per start."""
    opened = os.path.join(home, "opened.txt")
    script = os.path.join(home, "fake-browser.sh")
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{opened}'\n")
    os.chmod(script, stat.S_IRWXU)
    apps = os.path.join(home, ".local", "share", "applications")
    os.makedirs(apps)
    mimes = ";".join(f"x-scheme-handler/{s}" for s in SCHEMES) + ";"
    with open(os.path.join(apps, "fake-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Fake browser\n"
                f"Exec={script} %u\nMimeType={mimes}\nNoDisplay=true\n")
    with open(os.path.join(apps, "mimeinfo.cache"), "w") as f:
        f.write("[MIME Cache]\n" + "".join(f"x-scheme-handler/{s}=fake-browser.desktop;\n"
                                           for s in SCHEMES))
    config = os.path.join(home, ".config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join(
            f"x-scheme-handler/{s}=fake-browser.desktop\n" for s in SCHEMES))
    return opened


def read_lines(path):
    return open(path).read().splitlines() if os.path.exists(path) else []


def checks(h):
    home = h.home
    opened = install_fake_launcher(home)
    dialogs, script_dialogs, _ = scripted_dialogs(home, {})
    dialog_log = os.path.join(home, "dialogs.log")
    # A saved size for "main": the window must come back with it.
    state_dir = os.path.join(home, ".config", "tavilund")
    os.makedirs(state_dir, exist_ok=True)
    with open(os.path.join(state_dir, ".window-state.json"), "w") as f:
        json.dump({"main": {"width": 1111, "height": 777, "x": 5, "y": 6, "maximized": False,
                            "visible": True, "decorated": True, "fullscreen": False}}, f)

    h.start_app({"TAVILUND_TEST_DIALOGS": dialogs, "TAVILUND_TEST_DIALOG_LOG": dialog_log})
    d, run = h.d, h.run

    size = d.execute("return [window.innerWidth, window.innerHeight];")
    run.check("the saved window size is restored", size == [1111, 777], size)

    # --- confirm and alert -------------------------------------------------
    confirm = """
        const [done] = arguments;
        const answer = window.confirm('Delete \u201cplan_v2.pdf\u201d?');
        Promise.resolve(answer).then((v) => done([answer instanceof Promise, v]));
    """
    script_dialogs({"confirm": True})
    yes = d.execute_async(confirm)
    script_dialogs({"confirm": False})
    no = d.execute_async(confirm)
    run.check("confirm returns a promise of the native answer",
              yes == [True, True] and no == [True, False], [yes, no])
    asked = [json.loads(line) for line in read_lines(dialog_log)]
    run.check("confirm asks the native question with the page's message",
              [a["kind"] for a in asked] == ["confirm", "confirm"]
              and asked[0]["details"]["message"] == "Delete \u201cplan_v2.pdf\u201d?", asked)
    returned = d.execute("return [window.alert('Saved'), 'after'];")
    alerted = [json.loads(line) for line in read_lines(dialog_log)][-1:]
    run.check("alert shows a native message and returns at once",
              returned == [None, "after"] and alerted == [
                  {"kind": "message", "details": {"message": "Saved"}}], [returned, alerted])

    # --- links -------------------------------------------------------------
    answer = run.invoke("plugin:shell|open", {"path": "https://example.com/docs?a=1&b=2"})
    wait_until(lambda: read_lines(opened), "the launcher", timeout=10)
    run.check("shell open starts the desktop's handler with the address",
              answer == {"ok": True, "value": None}
              and read_lines(opened) == ["https://example.com/docs?a=1&b=2"],
              [answer, read_lines(opened)])
    refused = {}
    for url in ["file:///etc/passwd", "javascript:alert(1)", "https:", "ftp://example.com/",
                "https://example.com/a b", "smb://server/share"]:
        refused[url] = run.invoke("plugin:shell|open", {"path": url})
    run.check("other addresses are refused and start nothing",
              all(a == {"ok": False,
                        "error": "only http, https, mailto and tel links can be opened",
                        "kind": "message", "fields": {}}
                  for a in refused.values()) and len(read_lines(opened)) == 1, refused)

    d.execute("""
        for (const [href, target] of [['mailto:team@example.com', '_blank'],
                                      ['javascript:void(0)', '_blank'],
                                      ['https://example.com/blank', '_blank']]) {
          const a = document.createElement('a');
          a.href = href; a.target = target; a.textContent = href;
          document.body.appendChild(a);
          a.click();
          a.remove();
        }""")
    wait_until(lambda: len(read_lines(opened)) >= 3, "the _blank links", timeout=10)
    # A link clicked after them: whatever the _blank links started came before it.
    d.execute("""
        const a = document.createElement('a');
        a.href = 'tel:+15550100'; a.textContent = 'call';
        document.body.appendChild(a); a.click(); a.remove();""")
    wait_until(lambda: "tel:+15550100" in read_lines(opened), "the clicked tel link", timeout=10)
    # Each start is a process of its own: the two _blank links may write down
    # their addresses in either order.
    run.check("target=_blank links open through the launcher, other schemes do not",
              sorted(read_lines(opened)[1:-1]) == ["https://example.com/blank",
                                                   "mailto:team@example.com"],
              read_lines(opened))
    url = d.execute("return location.href;")
    run.check("a clicked link off the origin opens outside, the page stays",
              read_lines(opened)[-1] == "tel:+15550100" and url.startswith("tavilund://"),
              [read_lines(opened), url])

    # --- the save picker's write scope ---------------------------------------
    out_dir = os.path.join(home, "exports")
    os.makedirs(out_dir)
    chosen = os.path.join(out_dir, "activity.csv")
    other = os.path.join(out_dir, "other.csv")
    picked = os.path.join(out_dir, "picked.txt")
    script_dialogs({"save": chosen, "open": picked})
    saved = run.invoke("plugin:dialog|save", {"options": {
        "defaultPath": "activity.csv", "filters": [{"name": "CSV", "extensions": ["csv"]}]}})
    text = "name,when\n\u201cplan\u201d_v2.pdf,2024-05-01 \u00e9\n"
    wrote = run.invoke("plugin:fs|write_text_file", {"path": chosen, "contents": text})
    content = open(chosen, encoding="utf-8", newline="").read() if os.path.exists(chosen) else None
    run.check("a path the save picker returned can be written, exactly",
              saved == {"ok": True, "value": chosen} and wrote == {"ok": True, "value": None}
              and content == text, [saved, wrote, content])
    opened_pick = run.invoke("plugin:dialog|open", {"options": {"directory": False,
                                                                "multiple": False}})
    tries = {}
    for path in [other, picked, os.path.join(out_dir, ".", "activity.csv"),
                 os.path.join(home, ".config", "tavilund", "telemetry.txt")]:
        tries[path] = run.invoke("plugin:fs|write_text_file", {"path": path, "contents": "x"})
    run.check("any other path is forbidden, open picks grant nothing",
              opened_pick == {"ok": True, "value": picked}
              and all(a == {"ok": False, "error": "forbidden path: " + p, "kind": "message",
                            "fields": {}}
                      for p, a in tries.items())
              and not os.path.exists(other) and not os.path.exists(picked), tries)
    script_dialogs({"save": None})
    cancelled = run.invoke("plugin:dialog|save", {"options": {}})
    run.check("a cancelled save picker answers null",
              cancelled == {"ok": True, "value": None}, cancelled)

    # --- file drops ----------------------------------------------------------
    d.execute("""
        window.__drops = [];
        for (const name of ['enter', 'over', 'drop', 'leave']) {
          window.__TAVILUND_IPC__.subscribe('tavilund://drag-' + name,
              (payload) => window.__drops.push([name, payload]));
        }""")
    paths = [os.path.join(home, "a file.pdf"), os.path.join(home, "\u00e9t\u00e9.txt")]
    answer = run.invoke("automation_drop", {"paths": paths, "x": 40, "y": 50,
                                            "outcome": "drop"})
    wait_until(lambda: len(d.execute("return window.__drops;")) >= 3, "the drop events",
               timeout=10)
    # A drag played after it: whatever the drop delivered came before its
    # events, which end with a leave.
    run.invoke("automation_drop", {"paths": paths[:1], "x": 1, "y": 2, "outcome": "leave"})
    events = wait_until(lambda: (lambda e: e if len(e) >= 6 and e[-1][0] == "leave" else None)(
        d.execute("return window.__drops;")), "the leave events", timeout=10)
    dropped, left = events[:-3], events[-3:]
    run.check("a drop delivers enter, over and drop with absolute paths, no leave",
              answer == {"ok": True, "value": None} and dropped == [
                  ["enter", {"paths": paths, "position": {"x": 40, "y": 50}}],
                  ["over", {"position": {"x": 41, "y": 51}}],
                  ["drop", {"paths": paths, "position": {"x": 42, "y": 52}}]], dropped)
    run.check("a drag that leaves ends with leave",
              [e[0] for e in left] == ["enter", "over", "leave"] and left[2][1] is None, left)

    # --- notifications ---------------------------------------------------------
    granted = run.invoke("plugin:notification|is_permission_granted")
    asked = run.invoke("plugin:notification|request_permission")
    sent = run.invoke("plugin:notification|notify",
                      {"options": {"title": "Upload done", "body": "<b>3</b> files & more"}})
    run.check("notifications: granted, and sending never fails (no server here)",
              granted == {"ok": True, "value": True}
              and asked == {"ok": True, "value": "granted"}
              and sent == {"ok": True, "value": None}, [granted, asked, sent])


def main():
    return run_e2e("tavilund-facilities-e2e-", checks)


if __name__ == "__main__":
    sys.exit(main())
