// The Settings dialog: opening, the fields and their limits, the questions
// asked before a save, and the save itself.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { FileInfo } from "../../src/lib/api";
import { refusal, type Scenario } from "../support/fake-shell";
import { startHarness, type AppPage, type Harness } from "../support/harness";
import { SAVED, browserShown, callsOf, connected, file, listing, mine } from "./file-browser-fixtures";

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const CONFIRM = "plugin:dialog|confirm";

async function browser(files: FileInfo[], answers: Scenario["answers"] = {}) {
  const app = await h.open(
    connected(listing(files), {
      update_tray_menu: { value: null },
      cleanup_stale_locks: { value: 0 },
      get_current_config: { value: { ...SAVED, workspace_dir: "/home/ana/work" } },
      update_config: { value: null },
      ...answers,
    }),
  );
  await browserShown(app);
  return app;
}

const dialog = (app: AppPage) => app.page.locator("[data-settings-dialog]");
const nameField = (app: AppPage) => dialog(app).getByLabel("Display name");
const ttlField = (app: AppPage) => dialog(app).getByLabel("Default TTL (hours)");
const dirField = (app: AppPage) => dialog(app).getByLabel("Workspace directory");
const saveButton = (app: AppPage) => dialog(app).getByRole("button", { name: "Save", exact: true });
const rangeLine = (app: AppPage) => dialog(app).locator('[data-slot="ttl-range"]');
const lockButton = (app: AppPage, name: "Timed" | "Indefinite") =>
  dialog(app).getByRole("group", { name: "Default lock type" }).getByRole("button", { name, exact: true });

async function openSettings(app: AppPage) {
  await app.page.getByRole("button", { name: "Settings", exact: true }).click();
  await dialog(app).waitFor();
}

describe("opening the dialog", () => {
  it("loads the saved settings into the fields", async () => {
    const app = await browser([]);
    await openSettings(app);
    await expect(dialog(app).getByText("Change your preferences without disconnecting.").count()).resolves.toBe(1);
    expect(await nameField(app).inputValue()).toBe("Ana");
    expect(await lockButton(app, "Timed").getAttribute("aria-pressed")).toBe("true");
    expect(await lockButton(app, "Indefinite").getAttribute("aria-pressed")).toBe("false");
    expect(await ttlField(app).inputValue()).toBe("8");
    expect(await dirField(app).inputValue()).toBe("/home/ana/work");
    expect(await dirField(app).getAttribute("placeholder")).toBe("Default: ~/.tavilund");
    expect(await callsOf(app, "get_current_config")).toEqual([{}]);
    await app.page.close();
  });

  it("keeps the page's values when the settings cannot be read, with Save disabled until a name is typed", async () => {
    for (const answer of [{ value: null }, refusal("IO error: Permission denied (os error 13)")]) {
      const app = await browser([], { get_current_config: answer });
      await openSettings(app);
      expect(await nameField(app).inputValue()).toBe("");
      expect(await ttlField(app).inputValue()).toBe("24");
      expect(await saveButton(app).isDisabled()).toBe(true);
      await nameField(app).fill("Bea");
      expect(await saveButton(app).isDisabled()).toBe(false);
      expect(await app.toastsSeen()).toEqual([]);
      await app.page.close();
    }
  });

  it("reloads the saved values over unsaved edits at the next opening, and Cancel sends nothing", async () => {
    const app = await browser([]);
    await openSettings(app);
    await nameField(app).fill("Someone else");
    await dialog(app).getByRole("button", { name: "Cancel" }).click();
    await dialog(app).waitFor({ state: "detached" });
    await openSettings(app);
    expect(await nameField(app).inputValue()).toBe("Ana");
    await app.page.keyboard.press("Escape");
    await dialog(app).waitFor({ state: "detached" });
    expect(await callsOf(app, "update_config")).toEqual([]);
    await app.page.close();
  });

  it("leaves both lock type buttons unmarked for an unknown type and hides the TTL with Indefinite", async () => {
    const app = await browser([], { get_current_config: { value: { ...SAVED, default_lock_type: "weekly" } } });
    await openSettings(app);
    expect(await lockButton(app, "Timed").getAttribute("aria-pressed")).toBe("false");
    expect(await lockButton(app, "Indefinite").getAttribute("aria-pressed")).toBe("false");
    expect(await ttlField(app).count()).toBe(0);
    await lockButton(app, "Timed").click();
    expect(await ttlField(app).inputValue()).toBe("8");
    await lockButton(app, "Indefinite").click();
    expect(await lockButton(app, "Indefinite").getAttribute("aria-pressed")).toBe("true");
    expect(await ttlField(app).count()).toBe(0);
    await app.page.close();
  });
});

describe("a storage that checks no write", () => {
  const note = (app: AppPage) => dialog(app).locator('[data-slot="write-checks-note"]');
  it.each([
    ["none", 1],
    ["kept", 0],
    ["unknown", 0],
  ] as const)("the connect measured %s: Settings shows the note %i times", async (checks, shown) => {
    const app = await browser([], { setup_bucket: { value: { write_checks: checks } } });
    await openSettings(app);
    await nameField(app).waitFor();
    expect(await note(app).count()).toBe(shown);
    if (shown > 0) expect(await note(app).textContent()).toContain("This storage cannot check writes");
    await app.page.close();
  });
});

describe("field limits", () => {
  const a = (n: number) => "a".repeat(n);
  // [case, how the name is entered, the field's value after, Save enabled]
  const NAMES: [string, (app: AppPage) => Promise<void>, string, boolean][] = [
    ["spaces only keep Save disabled", (app) => nameField(app).fill("    "), "    ", false],
    ["a paste of 60 ASCII characters keeps the first 50", (app) => nameField(app).fill(a(60)), a(50), true],
    ["50 Greek letters fit", (app) => nameField(app).fill("λ".repeat(50)), "λ".repeat(50), true],
    [
      "typing into a full field is refused",
      async (app) => {
        await nameField(app).fill(a(50));
        await nameField(app).press("End");
        await nameField(app).pressSequentially("bc");
      },
      a(50),
      true,
    ],
    ["emoji count two units each", (app) => nameField(app).fill("🙂".repeat(30)), "🙂".repeat(25), true],
  ];
  it.each(NAMES)("display name: %s", async (_, enter, value, enabled) => {
    const app = await browser([]);
    await openSettings(app);
    await enter(app);
    expect(await nameField(app).inputValue()).toBe(value);
    expect(await saveButton(app).isEnabled()).toBe(enabled);
    await app.page.close();
  });

  // [TTL typed, the line under the field (none: no line), Save enabled]:
  // whole hours only, as the core takes them; the field shows what was
  // typed, and the line says why it is refused.
  const RANGE = "Must be between 1 and 168 hours (1 week)";
  const WHOLE = "Must be whole hours from 1 to 168 (1 week), in digits only";
  const TTLS: [string, string | null, boolean][] = [
    ["", RANGE, false],
    ["0", RANGE, false],
    ["1", null, true],
    ["168", null, true],
    ["169", RANGE, false],
    ["500", RANGE, false],
    ["2.5", WHOLE, false],
    ["168.5", RANGE, false],
    ["0.5", RANGE, false],
    ["1.0", WHOLE, false],
    ["1e2", WHOLE, false],
    ["-5", RANGE, false],
    ["+5", WHOLE, false],
    [" 5", WHOLE, false],
    ["5 ", WHOLE, false],
    ["0x10", WHOLE, false],
    ["８", RANGE, false],
    ["🕐", RANGE, false],
    ["5".repeat(10_000), RANGE, false],
  ];
  it("TTL bounds and anything but whole hours, and Indefinite over an out-of-range TTL", async () => {
    const app = await browser([]);
    await openSettings(app);
    for (const [typed, line, enabled] of TTLS) {
      await ttlField(app).fill(typed);
      const shown = await ttlField(app).inputValue();
      const said = (await rangeLine(app).count()) > 0 ? await rangeLine(app).textContent() : null;
      expect([typed.slice(0, 12), shown === typed.slice(0, 12), said, await saveButton(app).isEnabled()]).toEqual([
        typed.slice(0, 12),
        true,
        line,
        enabled,
      ]);
      // Enter in the field sends nothing that Save would not.
      if (!enabled) await ttlField(app).press("Enter");
    }
    expect(await callsOf(app, "update_config")).toEqual([]);
    await ttlField(app).fill("500");
    await lockButton(app, "Indefinite").click();
    expect(await rangeLine(app).count()).toBe(0);
    expect(await saveButton(app).isEnabled()).toBe(true);
    await saveButton(app).click();
    await expect.poll(() => callsOf(app, "update_config")).toHaveLength(1);
    // With Indefinite the saved duration stays.
    expect((await callsOf(app, "update_config"))[0].defaultTtlHours).toBe(8);
    await app.page.close();
  });
});

describe("the questions before a save", () => {
  const other = (name: string) => file(name, { status: "LockedByOther", locked_by: "Bo", locked_at: "2025-03-12T15:07:00+00:00" });
  const expired = (name: string) => file(name, { status: "LockedExpired", locked_by: "Ana", locked_at: "2025-03-12T15:07:00+00:00" });
  const FOLDER_WARNING =
    "Changing the workspace directory will orphan any checked-out files in the old location. Continue?";

  // [case, files listed, saved folder, folder typed, warning asked]
  const FOLDERS: [string, FileInfo[], string | null, string, boolean][] = [
    ["a saved folder changed while a file is checked out", [mine("a.txt")], "/old", "/new", true],
    ["the default folder changed while a file is checked out", [mine("a.txt")], null, "/new", true],
    ["a saved folder emptied while a file is checked out", [mine("a.txt")], "/old", "", true],
    ["a folder changed with no file checked out", [other("b.txt"), expired("c.txt")], "/old", "/new", false],
    ["the folder left as it was", [mine("a.txt")], "/old", "/old", false],
  ];
  it.each(FOLDERS)("folder warning: %s", async (_, files, saved, typed, asked) => {
    const app = await browser(files, {
      get_current_config: { value: { ...SAVED, workspace_dir: saved } },
      [CONFIRM]: { value: true },
    });
    await openSettings(app);
    await dirField(app).fill(typed);
    await saveButton(app).click();
    await expect.poll(() => callsOf(app, "update_config")).toHaveLength(1);
    expect(await callsOf(app, CONFIRM)).toEqual(asked ? [{ message: FOLDER_WARNING, kind: "warning", okLabel: "Change folder", cancelLabel: "Cancel" }] : []);
    expect((await callsOf(app, "update_config"))[0].workspaceDir).toBe(typed);
    await app.page.close();
  });

  it("sends nothing and keeps the dialog open with the member's values when the folder warning is cancelled", async () => {
    const app = await browser([mine("a.txt")], { [CONFIRM]: { value: false } });
    await openSettings(app);
    await dirField(app).fill("/elsewhere");
    await saveButton(app).click();
    await expect.poll(() => callsOf(app, CONFIRM)).toHaveLength(1);
    expect(await dialog(app).isVisible()).toBe(true);
    expect(await dirField(app).inputValue()).toBe("/elsewhere");
    expect(await callsOf(app, "update_config")).toEqual([]);
    await app.page.close();
  });

  it("asks before a new display name while files are checked out; cancel sends nothing", async () => {
    const question =
      "You have 2 file(s) checked out under your current name. Check them in first, or they will appear locked by someone else. Continue?";
    const app = await browser([mine("a.txt"), mine("b.txt"), other("c.txt")], { [CONFIRM]: [{ value: false }, { value: true }] });
    await openSettings(app);
    await nameField(app).fill("Ana B.");
    await saveButton(app).click();
    await expect.poll(() => callsOf(app, CONFIRM)).toEqual([{ message: question, kind: "warning", okLabel: "Change name", cancelLabel: "Cancel" }]);
    expect(await dialog(app).isVisible()).toBe(true);
    expect(await nameField(app).inputValue()).toBe("Ana B.");
    expect(await callsOf(app, "update_config")).toEqual([]);
    // Confirmed the second time: saved.
    await saveButton(app).click();
    await expect.poll(() => callsOf(app, "update_config")).toHaveLength(1);
    expect((await callsOf(app, "update_config"))[0].displayName).toBe("Ana B.");
    await app.page.close();
  });

  it("asks nothing for a name changed only by surrounding spaces, or with no file checked out", async () => {
    for (const [files, typed] of [
      [[mine("a.txt")], "  Ana  "],
      [[other("c.txt")], "Bea"],
    ] as [FileInfo[], string][]) {
      const app = await browser(files, { [CONFIRM]: { value: false } });
      await openSettings(app);
      await nameField(app).fill(typed);
      await saveButton(app).click();
      await expect.poll(() => callsOf(app, "update_config")).toHaveLength(1);
      expect(await callsOf(app, CONFIRM)).toEqual([]);
      await app.page.close();
    }
  });
});

describe("saving", () => {
  it("sends the fields as typed, shows the spinner while in flight, then says so and closes", async () => {
    const app = await browser([], { update_config: { value: null, hold: true } });
    await openSettings(app);
    await nameField(app).fill("  Bea ");
    await lockButton(app, "Indefinite").click();
    await dirField(app).fill("");
    await saveButton(app).click();
    await expect.poll(() => callsOf(app, "update_config")).toEqual([
      { displayName: "  Bea ", defaultLockType: "indefinite", defaultTtlHours: 8, workspaceDir: "" },
    ]);
    expect(await saveButton(app).isDisabled()).toBe(true);
    expect(await saveButton(app).locator(".animate-spin").count()).toBe(1);
    await app.release("update_config");
    await expect.poll(() => app.toastsSeen()).toEqual(["Settings saved"]);
    await dialog(app).waitFor({ state: "detached" });
    await app.page.close();
  });

  it("shows the core's refusal and keeps the dialog open with the member's values", async () => {
    const app = await browser([], { update_config: refusal("Display name is too long (max 50 characters).") });
    await openSettings(app);
    await nameField(app).fill("λ".repeat(50));
    await saveButton(app).click();
    await expect.poll(() => app.toastsSeen()).toEqual(["Display name is too long (max 50 characters)."]);
    expect(await dialog(app).isVisible()).toBe(true);
    expect(await nameField(app).inputValue()).toBe("λ".repeat(50));
    expect(await saveButton(app).isEnabled()).toBe(true);
    await app.page.close();
  });

  it("puts a folder chosen with Browse into the field; a cancelled picker changes nothing", async () => {
    const app = await browser([], { "plugin:dialog|open": [{ value: null }, { value: "/mnt/team" }] });
    await openSettings(app);
    const browse = dialog(app).getByRole("button", { name: "Browse" });
    await browse.click();
    await expect.poll(() => callsOf(app, "plugin:dialog|open")).toHaveLength(1);
    expect(await dirField(app).inputValue()).toBe("/home/ana/work");
    await browse.click();
    await expect.poll(() => dirField(app).inputValue()).toBe("/mnt/team");
    expect(await callsOf(app, "plugin:dialog|open")).toEqual([
      { options: { directory: true, multiple: false, title: "Select workspace directory" } },
      { options: { directory: true, multiple: false, title: "Select workspace directory" } },
    ]);
    await app.page.close();
  });
});
