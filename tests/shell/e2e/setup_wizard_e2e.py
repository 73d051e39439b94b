#!/usr/bin/env python3
"""A new member connects through the set-up wizard of the real application.

Starts moto's S3 server with a fresh bucket and a private secret service on
the session bus, then drives the test build of the application (under
WebKitWebDriver) through the wizard's three steps with real key presses and
clicks: a connection test against a missing bucket, one against the real
bucket, the passphrase, the name, Connect. The core must then report the
connected workspace, the saved settings and the stored passphrase, and the
bucket must hold the new workspace's salt. On the way it checks what the
keyboard and the eye meet: each step opens with the focus in its first field,
Enter on "Continue" lets typing go on, and an error box stands in view (a
refused invite code beside the invite field). Run it on a display of its own and
a private session bus:

    xvfb-run -a dbus-run-session -- python3 setup_wizard_e2e.py --app build/tavilund-automation

The breach look-up is answered inside the page: the run never leaves the
machine.
"""
import hashlib
import os
import sys

import boto3  # moto's own dependency: the interpreter that runs this script runs moto

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import run_e2e, start_keyring, start_moto, wait_until  # noqa: E402

BUCKET = "wizard-e2e"
PASSPHRASE = "Harbour lights 2024!"
DISPLAY_NAME = " Ana Lind"  # sent as typed, leading space included
ENTER = "\ue007"
BAD_INVITE = "tavi:not*a*code"
RANGE_URL = "https://api.pwnedpasswords.com/range/"

# Answers the range service's requests inside the page and remembers them,
# so the page's own look-up runs but nothing reaches the network.
RANGE_STUB = """
window.__rangeAsked = [];
const realFetch = window.fetch.bind(window);
window.fetch = (input, init) => {
  const url = String(input instanceof Request ? input.url : input);
  if (url.startsWith('https://api.pwnedpasswords.com/')) {
    window.__rangeAsked.push(url);
    return Promise.resolve(new Response('', {status: 200}));
  }
  return realFetch(input, init);
};
"""


class Page:
    """The real page, by element: what the member sees and does."""

    def __init__(self, d):
        self.d = d

    def find(self, using, value):
        found = self.d.s("POST", "/elements", {"using": using, "value": value})
        return [next(iter(e.values())) for e in found]

    def one(self, using, value):
        return wait_until(lambda: (self.find(using, value) or [None])[0], f"{value}", timeout=30)

    def field(self, element_id):
        return self.one("css selector", f"#{element_id}")

    def button(self, text):
        return self.one("xpath", f"//button[normalize-space()='{text}']")

    def type(self, element_id, text, clear=False):
        el = self.field(element_id)
        if clear:
            # Select all and delete, as the member would: the field's own
            # change handling sees every step.
            self.d.s("POST", f"/element/{el}/value", {"text": "\ue009a\ue000\ue003"})
        self.d.s("POST", f"/element/{el}/value", {"text": text})

    def click_ready(self, text):
        # The page is taller than the window: bring the button into view
        # first, and wait until it takes clicks.
        xpath = f"//button[normalize-space()='{text}']"
        wait_until(lambda: self.d.execute(
            "const b = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;"
            "if (!b || b.disabled) return false;"
            "b.scrollIntoView({block: 'center'}); return true;", xpath), f"{text} to be enabled")

    def click(self, text):
        self.click_ready(text)
        self.d.s("POST", f"/element/{self.button(text)}/click", {})

    def active_id(self):
        return self.d.execute("return document.activeElement ? document.activeElement.id : '';")

    def focused(self, element_id):
        """Waits until the keyboard focus is on the element `element_id`."""
        try:
            return wait_until(lambda: self.active_id() == element_id, f"the focus on #{element_id}",
                              timeout=10)
        except AssertionError:
            return False

    def keys(self, text):
        """Types `text` on the keyboard, into whatever has the focus."""
        actions = []
        for ch in text:
            actions += [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]
        self.d.s("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard",
                                                   "actions": actions}]})

    def press_enter_on(self, text):
        """Focuses the button `text` and presses Enter on it, as the member does."""
        self.click_ready(text)
        self.d.s("POST", f"/element/{self.button(text)}/value", {"text": ENTER})

    def in_view(self, css):
        return self.d.execute(
            "const e = document.querySelector(arguments[0]); if (!e) return false;"
            "const r = e.getBoundingClientRect();"
            "return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight;", css)

    def enabled(self, text):
        return self.d.s("GET", f"/element/{self.button(text)}/enabled")

    def text_of(self, css):
        found = self.find("css selector", css)
        return self.d.s("GET", f"/element/{found[0]}/text") if found else None

    def wait_text(self, css, what, timeout=60):
        return wait_until(lambda: self.text_of(css), what, timeout=timeout)


def checks(h):
    endpoint = start_moto(h, BUCKET)
    start_keyring(h)
    h.start_app()
    d, run = h.d, h.run
    page = Page(d)

    # A first start: no saved settings, so the wizard opens on Storage.
    page.field("endpoint")
    run.check("a first start shows the wizard's Storage step",
              d.execute("return document.querySelector('main[data-page=\"setup\"]')"
                        ".dataset.step") == "storage")

    # The one-time crash-report question comes first on a first start.
    page.click("No thanks")
    wait_until(lambda: not page.find("css selector", '[data-slot="dialog-overlay"]'),
               "the consent question to close", timeout=15)

    # A bad invite code: the refusal stands under the invite field, in view.
    page.type("invite-code", BAD_INVITE)
    page.click("Apply")
    refused = page.wait_text('[data-testid="error-box"]', "the refused invite")
    placed = d.execute(
        "const box = document.querySelector('[data-testid=\"error-box\"]').getBoundingClientRect();"
        "const field = document.getElementById('invite-code').getBoundingClientRect();"
        "const next = document.getElementById('endpoint').getBoundingClientRect();"
        "return box.top > field.bottom && box.top - field.bottom < 80 && box.bottom < next.top;")
    run.check("a refused invite code shows its reason beside the invite field, in view",
              refused == "Invalid invite code \u2014 corrupted data" and placed
              and page.in_view('[data-testid="error-box"]'), [refused, placed])

    page.click("Other S3-compatible")
    page.type("endpoint", endpoint)
    page.type("bucket", "no-such-bucket")
    page.type("access-key", "test")
    page.type("secret-key", "test")
    page.type("region", "us-east-1", clear=True)
    typed = d.execute("return ['endpoint', 'bucket', 'access-key', 'secret-key', 'region']"
                      ".map((id) => document.getElementById(id).value)")
    run.check("the storage fields hold what was typed",
              typed == [endpoint, "no-such-bucket", "test", "test", "us-east-1"], typed)
    page.click("Test Connection")
    shown = page.wait_text('[data-testid="error-box"]', "the failed test's message")
    run.check("a test against a missing bucket explains what to check, in view",
              shown == "Bucket not found. Double-check the bucket name and that you've "
                       "created it on your provider."
              and page.in_view('[data-testid="error-box"]'), shown)

    page.type("bucket", BUCKET, clear=True)
    run.check("editing a storage value clears the message",
              page.text_of('[data-testid="error-box"]') is None)
    page.click("Test Connection")
    passed = page.wait_text('[data-testid="test-passed"]', "the passed test")
    run.check("the test against the real bucket passes", "Connected successfully" in passed,
              passed)
    page.press_enter_on("Continue")

    page.field("passphrase")
    d.execute(RANGE_STUB)
    # Enter on Continue opens the next step with the focus in its first
    # field: typing goes straight in.
    run.check("Enter on Continue puts the focus in the passphrase field",
              page.focused("passphrase"), page.active_id())
    page.keys(PASSPHRASE)
    run.check("the passphrase typed after Enter reaches the field",
              d.execute("return document.getElementById('passphrase').value;") == PASSPHRASE)
    strength = page.wait_text('[data-testid="passphrase-strength"]', "the strength meter")
    run.check("the passphrase scores strong", strength == "Strong", strength)
    # The page looks the passphrase up once it has stopped changing. Keys
    # typed on a loaded machine may come further apart than that wait, so a
    # passphrase part-typed may be looked up on the way: what this run holds
    # the page to is that every look-up sends only a five-digit prefix and
    # that the whole passphrase is asked for once (the wait itself is the
    # page tests' to time, on a clock of their own).
    whole = RANGE_URL + hashlib.sha1(PASSPHRASE.encode()).hexdigest()[:5].upper()
    wait_until(lambda: whole in (d.execute("return window.__rangeAsked") or []),
               "the breach look-up of the whole passphrase", timeout=15)
    page.press_enter_on("Continue")

    run.check("the Profile step opens with the focus in the name field",
              page.focused("display-name"), page.active_id())
    page.keys(DISPLAY_NAME)
    page.click("Connect")
    wait_until(lambda: d.execute("return !!document.querySelector('[data-app-page=\"browser\"]')"),
               "the file browser", timeout=120)
    run.check("connecting leads to the file browser", True)
    # Asked by the end of the wizard, so a second look-up of the same
    # passphrase would be among them.
    asked = d.execute("return window.__rangeAsked") or []
    run.check("the breach look-up sends only a five-digit prefix, once",
              asked.count(whole) == 1
              and all(a.startswith(RANGE_URL) and len(a[len(RANGE_URL):]) == 5 for a in asked),
              asked)

    answer = run.invoke("list_files")
    run.check("the core reports a connected, empty workspace",
              answer == {"ok": True, "value": []}, answer)
    answer = run.invoke("load_saved_config")
    saved = answer.get("value") or {}
    run.check("the settings hold what the member typed, with the first-time lock defaults",
              answer.get("ok") is True
              and [saved.get(k) for k in ("endpoint", "bucket", "access_key", "region",
                                          "display_name", "default_lock_type",
                                          "default_ttl_hours", "workspace_dir")]
              == [endpoint, BUCKET, "test", "us-east-1", DISPLAY_NAME, "timed", 2, None],
              answer)
    answer = run.invoke("load_saved_passphrase", {"bucket": BUCKET})
    run.check("the passphrase is in the credential store",
              answer == {"ok": True, "value": PASSPHRASE}, answer.get("ok"))
    s3 = boto3.client("s3", endpoint_url=endpoint, region_name="us-east-1",
                      aws_access_key_id="test", aws_secret_access_key="test")
    salt = s3.get_object(Bucket=BUCKET, Key=".tavilund/salt")["Body"].read()
    run.check("the bucket holds the new workspace's salt", len(salt) == 16, len(salt))


def main():
    return run_e2e("tavilund-wizard-e2e-", checks)


if __name__ == "__main__":
    sys.exit(main())
