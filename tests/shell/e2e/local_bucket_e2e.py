#!/usr/bin/env python3
"""A newcomer tries Tavilund on the local test bucket, from an empty HOME.

scripts/local-bucket start sets up the gateway under the run's XDG_DATA_HOME;
the real application (under WebKitWebDriver) offers "This computer" on the
wizard's Storage step, which fills the fields from the shell; the member tests
the connection, types a passphrase and a name and connects, uploads two files
through the picker, checks one out, edits it and checks it in. Then the
gateway is stopped and started again, and once every daemon is killed with
kill -9 and started again; a second member (tavilund-headless) connecting to
it sees every file with its content. scripts/local-bucket stop leaves no
process behind. Run it on a display of its own and a private session bus:

    xvfb-run -a dbus-run-session -- python3 local_bucket_e2e.py --app build/tavilund-automation
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from e2e_harness import (HeadlessMember, click_at, run_e2e, scripted_dialogs, start_keyring,
                        toasts_seen, wait_until)  # noqa: E402
from local_bucket_tool import LocalBucketTool, echo  # noqa: E402
from setup_wizard_e2e import RANGE_STUB, Page  # noqa: E402

PASSPHRASE = "Harbour lights 2024!"
NOTES = b"first draft\n"
EDIT = b"second thoughts\n"

ROWS = """
return [...document.querySelectorAll('[data-slot="file-row"]')].map((row) => ({
  name: row.querySelector('[data-slot="file-name"]')?.textContent ?? row.textContent,
  status: row.dataset.status,
  meta: row.querySelector('[data-slot="file-meta"]')?.textContent ?? '',
}));
"""


def checks(h):
    run = h.run
    tool = LocalBucketTool(h.env)
    try:
        wizard_to_workspace(h, tool)
    finally:
        stopped = tool.run("stop")
        run.check("scripts/local-bucket stop stops the daemons it started",
                  stopped.returncode == 0, stopped.stdout + stopped.stderr)
        left = tool.live_processes()
        run.check("and leaves no process of the local bucket", left == [], left)


def wizard_to_workspace(h, tool):
    run = h.run
    started = tool.run("start")
    echo(started)
    run.check("scripts/local-bucket start sets up a local bucket",
              started.returncode == 0 and "set up and started at http://127.0.0.1:" in started.stdout,
              started.stdout + started.stderr)
    state, keys = tool.state(), tool.keys()

    start_keyring(h)
    src = os.path.join(h.home, "sources")
    os.makedirs(src)
    files = {"notes.txt": NOTES, "photo.bin": os.urandom(300 * 1024)}
    for name, content in files.items():
        with open(os.path.join(src, name), "wb") as f:
            f.write(content)
    dialogs, _, pick = scripted_dialogs(h.home)
    h.start_app({"TAVILUND_TEST_DIALOGS": dialogs})
    d = h.d
    page = Page(d)
    page.click("No thanks")
    wait_until(lambda: not page.find("css selector", '[data-slot="dialog-overlay"]'),
               "the consent question to close", timeout=15)

    # --- the wizard: "This computer" ------------------------------------------
    choice = page.one("xpath", "//button[.//span[normalize-space()='This computer']]")
    text = d.s("GET", f"/element/{choice}/text")
    run.check("the Storage step offers This computer with its text",
              text == "This computerA local test bucket on this machine \u2014 for trying "
                      "Tavilund; your team needs shared storage.", text)
    d.s("POST", f"/element/{choice}/click", {})
    expected = [state["endpoint"], state["bucket"], keys["access_key"], keys["secret_key"],
                state["region"]]
    values = wait_until(lambda: (v := d.execute(
        "return ['endpoint', 'bucket', 'access-key', 'secret-key', 'region']"
        ".map((id) => document.getElementById(id).value)")) == expected and v,
        "the storage fields to fill", timeout=15)
    run.check("picking it fills endpoint, bucket, keys and region from the shell",
              values == expected, [v if i not in (2, 3) else "…" for i, v in enumerate(values)])
    page.click("Test Connection")
    passed = page.wait_text('[data-testid="test-passed"]', "the passed test")
    run.check("the connection test passes against the local bucket",
              "Connected successfully" in passed, passed)
    page.click("Continue")
    page.field("passphrase")
    d.execute(RANGE_STUB)
    page.type("passphrase", PASSPHRASE)
    page.click("Continue")
    page.type("display-name", "Ana")
    page.click("Connect")
    wait_until(lambda: d.execute("return !!document.querySelector('[data-app-page=\"browser\"]')"),
               "the file browser", timeout=120)
    run.check("connecting leads to the file browser", True)

    # --- an upload, a checkout and a check-in in the window ------------------
    def rows():
        return d.execute(ROWS) or []

    def row_button(label):
        return (f"//*[@data-slot='file-row'][contains(., 'notes.txt')]"
                f"//button[normalize-space()='{label}' and not(@disabled)]")

    def click(xpath, what):
        click_at(d, xpath, what)

    for name in files:
        pick(os.path.join(src, name))
        page.click("Upload File")
        wait_until(lambda: any(name in r["name"] for r in rows()), f"the row of {name}", timeout=60)
    run.check("both uploads are listed", len(rows()) == 2, rows())

    click(row_button("Edit"), "the Edit button")
    copy = os.path.join(h.home, ".tavilund", "notes.txt")
    wait_until(lambda: os.path.isfile(copy), "the checked-out copy", timeout=60)
    run.check("the checkout writes the file's content", open(copy, "rb").read() == NOTES)
    with open(copy, "ab") as f:
        f.write(EDIT)
    files["notes.txt"] = NOTES + EDIT
    click(row_button("Save & Release"), "the Save & Release button")

    def notes_released():
        row = [r for r in rows() if "notes.txt" in r["name"]]
        return row and row[0]["status"] == "Available" and "v2" in row[0]["meta"] and row

    checked_in = wait_until(notes_released, "the check-in's version 2", timeout=60)
    run.check("the check-in releases the lock and makes version 2",
              "File saved and lock released" in toasts_seen(d), [checked_in, toasts_seen(d)])

    # --- the gateway stopped and started, then killed and started -------------
    stopped = tool.run("stop")
    run.check("stop stops every daemon", stopped.returncode == 0 and tool.pids() == {},
              stopped.stdout + stopped.stderr)
    again = tool.run("start")
    echo(again)
    run.check("start brings the same gateway back",
              again.returncode == 0 and f"started at {state['endpoint']}" in again.stdout,
              again.stdout + again.stderr)
    killed = tool.kill()
    run.check("kill -9 ends every daemon", len(killed) == 3 and tool.pids() == {}, killed)
    after_kill = tool.run("start")
    echo(after_kill)
    run.check("start after kill -9 brings it back",
              after_kill.returncode == 0 and f"started at {state['endpoint']}" in after_kill.stdout,
              after_kill.stdout + after_kill.stderr)

    answer = run.invoke("list_files")
    listed = sorted((f["name"], f["version"]) for f in answer.get("value") or [])
    run.check("the window's member still lists both files",
              listed == [("notes.txt", 2), ("photo.bin", 1)], answer)

    # --- a second member on the restarted gateway -----------------------------
    b = HeadlessMember(h, os.path.join(h.home, "member-b"))
    b.ok("setup_bucket", {"params": {
        "endpoint": state["endpoint"], "bucket": state["bucket"], "access_key": keys["access_key"],
        "secret_key": keys["secret_key"], "region": state["region"], "passphrase": PASSPHRASE,
        "display_name": "B", "default_lock_type": "timed", "default_ttl_hours": 8}})
    seen = {}
    for entry in b.ok("list_files"):
        path = b.ok("download_copy_file", {"fileId": entry["file_id"]})
        with open(path, "rb") as f:
            seen[entry["name"]] = f.read()
    run.check("the second member sees every file with its content",
              seen == files, sorted((k, len(v)) for k, v in seen.items()))
    b.close()
    run.check("no key reaches the local bucket's logs", tool.secrets_in_logs() == [],
              tool.secrets_in_logs())


def main():
    return run_e2e("tavilund-local-e2e-", checks)


if __name__ == "__main__":
    sys.exit(main())
