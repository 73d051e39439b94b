import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { refusal, type Scenario } from "../support/fake-shell";
import { pauseClockAhead, startHarness, type AppPage, type Harness, type PageClock } from "../support/harness";
import { connected } from "./file-browser-fixtures";
import { pause, ticking } from "./lock-fixtures";

// The file browser of a connected workspace; batch uploads held unless told.
function scenario(answers: Scenario["answers"] = {}): Scenario {
  return connected(
    {},
    {
      cleanup_stale_locks: { value: 0 },
      update_tray_menu: { value: null },
      cancel_upload: { value: null },
      upload_file: { value: "0123456789ab" },
      upload_folder: { value: [] },
      upload_files_batch: { value: [], hold: true },
      ...answers,
    },
  );
}

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

async function browser(answers: Scenario["answers"] = {}, options: { clock?: PageClock } = {}) {
  const app = await h.open(scenario(answers), options);
  await app.page.locator('[data-app-page="browser"]').waitFor();
  return app;
}

const calls = async (app: AppPage, cmd: string) => (await app.calls()).filter((c) => c.cmd === cmd).map((c) => c.args);
const toastTitles = (app: AppPage) => app.page.locator("[data-sonner-toast] [data-title]").allTextContents();
const dialog = (app: AppPage) => app.page.locator("[data-batch-progress]");
const progress = (completed: number, total: number, failed = 0, currentFile = "", skipped = 0) => ({
  completed,
  total,
  failed,
  current_file: currentFile,
  skipped,
});

async function summary(app: AppPage) {
  const rows = await dialog(app).locator('[data-slot="batch-summary-row"]').evaluateAll((els) =>
    els.map((e) => [e.querySelector("span")!.textContent, Number(e.querySelector(".font-mono")!.textContent), e.hasAttribute("data-muted")]),
  );
  return rows as [string, number, boolean][];
}

describe("drops", () => {
  it("shows the overlay from enter until leave or drop", async () => {
    const app = await browser();
    const overlay = app.page.getByRole("status", { name: "Drop files to upload" });
    await app.dispatch("tavilund://drag-enter", { paths: ["/data/a.txt"], position: { x: 1, y: 1 } });
    await overlay.waitFor();
    await expect(overlay.textContent()).resolves.toBe("Drop files to upload");
    await app.dispatch("tavilund://drag-over", { position: { x: 5, y: 5 } });
    expect(await overlay.count()).toBe(1);
    await app.dispatch("tavilund://drag-leave", null);
    await overlay.waitFor({ state: "detached" });
    await app.drag([], "drop");
    await overlay.waitFor({ state: "detached" });
    // A drop without paths does nothing else.
    expect([...(await calls(app, "upload_file")), ...(await calls(app, "upload_files_batch"))]).toEqual([]);
    await app.page.close();
  });

  it("uploads one dropped file with upload_file and says so", async () => {
    const app = await browser();
    await app.drag(["/data/plan.pdf"], "drop");
    await expect.poll(() => app.toastsSeen()).toEqual(["File uploaded"]);
    expect(await calls(app, "upload_file")).toEqual([{ filePath: "/data/plan.pdf" }]);
    await app.page.close();
  });

  it("shows a rejected single upload through the friendly text", async () => {
    const app = await browser({ upload_file: refusal("S3 error: S3 operation failed: HTTP 409 — Conflict.", "storage", { cause: "status", status: 409 }) });
    await app.drag(["/data/plan.pdf"], "drop");
    await expect.poll(() => app.toastsSeen()).toEqual(["S3 operation failed: HTTP 409 — Conflict."]);
    await app.page.close();
  });

  // A blob upload answered 400 with a service's own spelling of its code:
  // the rules' words are found within the code, and a long answer still
  // leaves its toast inside the window.
  const XML = (code: string) =>
    `S3 error: S3 operation failed: HTTP 400 — <?xml version="1.0" encoding="UTF-8"?><Error><Code>${code}</Code><Message>${"The request could not be served. ".repeat(40)}</Message></Error>`;
  it.each([
    ["Forbidden_timeout", "Access denied — your storage credentials don't have permission for this operation."],
    ["request_timeout", "Connection timed out — check your network."],
    ["SomethingElse", XML("SomethingElse").slice("S3 error: ".length)],
  ])("a refused upload with the code %s shows its rule's text, inside the window", async (code, shown) => {
    const app = await browser({ upload_file: refusal(XML(code), "storage", { cause: "answer", status: 400, code }) });
    await app.page.setViewportSize({ width: 800, height: 600 });
    await app.drag(["/data/plan.pdf"], "drop");
    await expect.poll(() => app.toastsSeen()).toEqual([shown]);
    // Once it has slid in.
    const box = async () => (await app.page.locator("[data-sonner-toast]").boundingBox()) ?? { y: -1, height: 0 };
    await expect.poll(async () => { const b = await box(); return b.y + b.height; }).toBeLessThanOrEqual(600);
    expect((await box()).y).toBeGreaterThanOrEqual(0);
    await app.page.close();
  });

  it("uploads a single dropped folder as a batch of that folder", async () => {
    const app = await browser({ upload_file: refusal("IO error: Is a directory (os error 21)", "is_folder") });
    await app.drag(["/data/Reports"], "drop");
    await dialog(app).getByText("Uploading…").waitFor();
    expect(await calls(app, "upload_files_batch")).toEqual([{ filePaths: ["/data/Reports"] }]);
    await app.release("upload_files_batch");
    expect(await app.toastsSeen()).toEqual([]);
    await app.page.close();
  });

  it("uploads several dropped items as one batch, with the dialog and no toast", async () => {
    const app = await browser();
    await app.drag(["/data/Reports", "/data/notes.txt"], "drop");
    await dialog(app).getByText("Uploading…").waitFor();
    await dialog(app).getByText("Preparing…").waitFor();
    expect(await calls(app, "upload_files_batch")).toEqual([{ filePaths: ["/data/Reports", "/data/notes.txt"] }]);
    // The progress toast stands aside while the dialog runs.
    await app.dispatch("upload_progress", progress(0, 2));
    await app.dispatch("upload_batch_outcome", { kind: "uploaded", file_id: "a", name: "notes.txt", size: 3 });
    await app.dispatch("upload_progress", progress(1, 2, 0, "notes.txt"));
    await dialog(app).getByText("1 of 2 processed").waitFor();
    await app.release("upload_files_batch");
    await dialog(app).getByText("Upload complete").waitFor();
    expect(await app.toastsSeen()).toEqual([]);
    await app.page.close();
  });

  it("refuses a second multi-item drop while a batch runs", async () => {
    const app = await browser();
    await app.drag(["/data/a", "/data/b"], "drop");
    await dialog(app).getByText("Uploading…").waitFor();
    await app.dispatch("upload_batch_outcome", { kind: "uploaded", file_id: "a", name: "a", size: 1 });
    // Outcomes are folded in at the next frame; the refusal must not reset them.
    await expect.poll(async () => (await summary(app))[0]).toEqual(["Uploaded", 1, false]);
    await app.drag(["/data/c", "/data/d"], "drop");
    await expect.poll(() => app.toastsSeen()).toEqual(["An upload is already running — wait for it to finish."]);
    expect(await calls(app, "upload_files_batch")).toHaveLength(1);
    // The running batch keeps its counts.
    expect((await summary(app))[0]).toEqual(["Uploaded", 1, false]);
    await app.page.close();
  });
});

describe("the batch dialog", () => {
  const OUTCOMES = [
    { kind: "uploaded", file_id: "a", name: "a.txt", size: 1 },
    { kind: "blob_reused", file_id: "b", name: "b.txt", size: 1 },
    { kind: "skipped_duplicate", file_id: "c", name: "c.txt", existing_name: "old c.txt" },
    { kind: "skipped_name_conflict", name: "d.txt" },
    { kind: "rejected", name: "e.iso", reason: "exceeds 100 MB size cap" },
    { kind: "failed", name: "f.txt", reason: "upload failed: <b>HTTP 500</b>" },
  ];

  it("counts every kind, lists the problems in order and closes only when finished", async () => {
    const app = await browser();
    await app.drag(["/data/a", "/data/b"], "drop");
    await dialog(app).waitFor();
    // Name conflicts are reported before the first progress.
    await app.dispatchAll([
      ["upload_batch_outcome", OUTCOMES[3]],
      ["upload_progress", progress(0, 5, 0, "", 1)],
      ...OUTCOMES.filter((_, i) => i !== 3).flatMap((o, i): [string, unknown][] => [
        ["upload_progress", progress(i + 1, 5, i >= 3 ? i - 2 : 0, "x", 1)],
        ["upload_batch_outcome", o],
      ]),
    ]);
    await dialog(app).getByText("5 of 5 processed").waitFor();
    expect(await summary(app)).toEqual([
      ["Uploaded", 1, false],
      ["Blob reused", 1, false],
      ["Already in workspace", 1, false],
      ["Name conflict", 1, false],
      ["Rejected", 1, false],
      ["Failed", 1, false],
    ]);
    const problems = await dialog(app).locator('[data-slot="batch-problems"] li').evaluateAll((els) =>
      els.map((e) => [...e.querySelectorAll("p")].map((p) => p.textContent)),
    );
    expect(problems).toEqual([
      ["d.txt", "A different file with this name already exists. Rename the source and retry."],
      ["e.iso", "exceeds 100 MB size cap"],
      ["f.txt", "upload failed: <b>HTTP 500</b>"],
    ]);
    expect(await dialog(app).locator("b").count()).toBe(0);
    const fill = dialog(app).locator('[data-slot="batch-progress-fill"]');
    expect(await fill.evaluate((e) => (e as HTMLElement).style.width)).toBe("100%");

    // While the batch runs nothing closes it, the corner button included.
    await app.page.keyboard.press("Escape");
    await app.page.mouse.click(5, 5);
    await dialog(app).locator('[data-slot="dialog-close"]').click();
    expect(await dialog(app).getAttribute("data-state")).toBe("open");

    await app.release("upload_files_batch");
    await dialog(app).getByText("Upload complete").waitFor();
    await app.page.keyboard.press("Escape");
    await dialog(app).waitFor({ state: "detached" });
    await app.page.close();
  });

  it("shows duplicates without a problem list and zero counters muted", async () => {
    const app = await browser();
    await app.drag(["/data/a", "/data/b"], "drop");
    await app.dispatchAll([
      ["upload_progress", progress(0, 2)],
      ["upload_progress", progress(1, 2, 0, "c.txt", 1)],
      ["upload_batch_outcome", OUTCOMES[2]],
    ]);
    await dialog(app).getByText("1 of 2 processed").waitFor();
    expect(await dialog(app).locator('[data-slot="batch-problems"]').count()).toBe(0);
    expect((await summary(app)).map(([label, n, muted]) => [label, n, muted])).toEqual([
      ["Uploaded", 0, true],
      ["Blob reused", 0, true],
      ["Already in workspace", 1, false],
      ["Name conflict", 0, true],
      ["Rejected", 0, true],
      ["Failed", 0, true],
    ]);
    const width = await dialog(app).locator('[data-slot="batch-progress-fill"]').evaluate((e) => (e as HTMLElement).style.width);
    expect(width).toBe("50%");
    await app.page.close();
  });

  it("Cancel batch asks the core once, waits, and the next drop starts from zero", async () => {
    const app = await browser({ cancel_upload: { value: null, hold: true } });
    await app.drag(["/data/a", "/data/b"], "drop");
    await app.dispatchAll([
      ["upload_progress", progress(0, 4)],
      ["upload_progress", progress(1, 4, 1, "x")],
      ["upload_batch_outcome", OUTCOMES[5]],
    ]);
    const cancel = dialog(app).locator('[data-slot="dialog-footer"] button');
    await cancel.click();
    expect(await cancel.isDisabled()).toBe(true);
    await app.release("cancel_upload");
    // Taken by the core: the batch stops, and no Cancel is offered again.
    await dialog(app).getByRole("heading", { name: "Cancelling…" }).waitFor();
    await app.dispatchAll([
      ["upload_progress", progress(2, 4, 1, "y")],
      ["upload_batch_outcome", OUTCOMES[0]],
      ["upload_progress", { ...progress(2, 4, 1), cancelled: 2 }],
    ]);
    await dialog(app).getByText("2 of 4 processed · 2 not uploaded (cancelled)").waitFor();
    expect(await cancel.isDisabled()).toBe(true);
    expect(await cancel.textContent()).toBe("Cancelling…");
    expect(await calls(app, "cancel_upload")).toEqual([{}]);
    await app.release("upload_files_batch");
    await dialog(app).getByRole("heading", { name: "Upload cancelled" }).waitFor();
    await dialog(app).locator('[data-slot="dialog-footer"]').getByRole("button", { name: "Close" }).click();
    await dialog(app).waitFor({ state: "detached" });

    await app.drag(["/data/c", "/data/d"], "drop");
    await dialog(app).getByText("Preparing…").waitFor();
    expect((await summary(app)).map(([, n]) => n)).toEqual([0, 0, 0, 0, 0, 0]);
    expect(await dialog(app).locator('[data-slot="batch-problems"]').count()).toBe(0);
    await app.page.close();
  });

  it("a cancel the core could not take offers Cancel batch again", async () => {
    const app = await browser({ cancel_upload: refusal("Not connected — please connect to your workspace first", "not_connected") });
    await app.drag(["/data/a", "/data/b"], "drop");
    await app.dispatch("upload_progress", progress(0, 4));
    const cancel = dialog(app).getByRole("button", { name: "Cancel batch" });
    await cancel.click();
    await expect.poll(() => calls(app, "cancel_upload")).toEqual([{}]);
    await expect.poll(() => cancel.isEnabled()).toBe(true);
    await app.release("upload_files_batch");
    await dialog(app).getByRole("heading", { name: "Upload complete" }).waitFor();
    await app.page.close();
  });

  it("ignores events outside a batch of the page", async () => {
    const app = await browser();
    await app.dispatchAll([
      ["upload_batch_outcome", OUTCOMES[0]],
      ["upload_progress", progress(1, 3, 0, "a.txt")],
    ]);
    // Only the folder upload's toast follows them; no dialog opens.
    await expect.poll(() => toastTitles(app)).toEqual(["Uploading 1/3 files..."]);
    expect(await dialog(app).count()).toBe(0);
    await app.page.close();
  });

  it("a failed batch call dismisses the progress toast and shows the friendly error", async () => {
    const app = await browser({ upload_files_batch: refusal("Not connected — please connect to your workspace first", "not_connected") }, { clock: true });
    await app.dispatch("upload_progress", progress(1, 3));
    await expect.poll(() => toastTitles(app)).toEqual(["Uploading 1/3 files..."]);
    // Held still from here: the error's toast is read while it shows.
    await pause(app);
    await app.drag(["/data/a", "/data/b"], "drop");
    await expect.poll(ticking(app, () => toastTitles(app))).toEqual(["Not connected — please connect to your workspace first"]);
    await app.page.close();
  });
});

describe("the progress toast", () => {
  it("follows the latest event, offers Cancel and closes 1.5 s after the end", async () => {
    const app = await browser({}, { clock: true });
    const toast = app.page.locator('[data-sonner-toast]');
    await app.dispatch("upload_progress", progress(0, 10));
    await expect.poll(() => toastTitles(app)).toEqual(["Uploading 0/10 files..."]);
    await app.dispatch("upload_progress", progress(3, 10, 1, "c.txt"));
    await expect.poll(() => toastTitles(app)).toEqual(["Uploading 3/10 files... (1 failed)"]);
    await expect(toast.locator("[data-description]").textContent()).resolves.toBe("c.txt");
    // Out-of-order arrival: the latest event stands.
    await app.dispatch("upload_progress", progress(2, 10, 1, "b.txt"));
    await expect.poll(() => toastTitles(app)).toEqual(["Uploading 2/10 files... (1 failed)"]);
    // Cancel keeps the toast, which says the upload stops and never offers
    // Cancel again, whatever the files still under way send.
    await toast.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => calls(app, "cancel_upload")).toEqual([{}]);
    await expect.poll(() => toastTitles(app)).toEqual(["Cancelling: 2/10 files done..."]);
    await app.dispatch("upload_progress", progress(4, 10, 1, "d.txt"));
    await expect.poll(() => toastTitles(app)).toEqual(["Cancelling: 4/10 files done..."]);
    expect(await toast.getByRole("button", { name: "Cancel" }).count()).toBe(0);
    // From here on the page's time moves only when the test moves it.
    await pauseClockAhead(app.page);
    // A cancel that came too late stopped nothing: the upload ends as usual.
    await app.dispatch("upload_progress", progress(10, 10, 1, "j.txt"));
    // The notifier applies changes on a timer of its own.
    await app.page.clock.runFor(10);
    await expect.poll(() => toastTitles(app)).toEqual(["Uploaded 9 of 10 files"]);
    expect(await toast.locator("[data-description]").count()).toBe(0);
    expect(await toast.getByRole("button", { name: "Cancel" }).count()).toBe(0);
    await app.page.clock.runFor(1_390);
    expect(await toastTitles(app)).toEqual(["Uploaded 9 of 10 files"]);
    await app.page.clock.runFor(200);
    // Time flows again for the notifier's closing animation.
    await app.page.clock.resume();
    await expect.poll(() => toast.count()).toBe(0);
    await app.page.close();
  });
});

describe("the header's and the empty state's upload buttons", () => {
  const picked = async (app: AppPage) => (await app.calls()).filter((c) => c.cmd === "plugin:dialog|open").map((c) => c.args);

  it.each([["header"], ["empty state"]])("Upload File from the %s uploads the picked file and reloads", async (where) => {
    const app = await browser({ "plugin:dialog|open": { value: "/data/plan.pdf" } });
    await app.page.locator('[data-slot="empty-state"]').waitFor();
    const scope = where === "header" ? app.page.locator("header") : app.page.locator('[data-slot="empty-state"]');
    await scope.getByRole("button", { name: "Upload File" }).click();
    await expect.poll(() => app.toastsSeen()).toEqual(["File uploaded"]);
    expect(await picked(app)).toEqual([{ options: { directory: false, multiple: false } }]);
    expect(await calls(app, "upload_file")).toEqual([{ filePath: "/data/plan.pdf" }]);
    await expect.poll(async () => (await calls(app, "list_files")).length).toBe(2);
    await app.page.close();
  });

  it("a cancelled picker does nothing", async () => {
    const app = await browser({ "plugin:dialog|open": { value: null } });
    await app.page.locator("header").getByRole("button", { name: "Upload File" }).click();
    await app.page.locator("header").getByRole("button", { name: "Upload Folder" }).click();
    await expect.poll(async () => (await picked(app)).length).toBe(2);
    expect([...(await calls(app, "upload_file")), ...(await calls(app, "upload_folder"))]).toEqual([]);
    expect(await app.toastsSeen()).toEqual([]);
    await app.page.close();
  });

  it("Upload Folder follows the folder with the toast and then counts what was added", async () => {
    const app = await browser(
      {
        "plugin:dialog|open": { value: "/data/Reports" },
        upload_folder: { value: ["0123456789ab", "0123456789ac"], hold: true },
      },
      { clock: true },
    );
    await app.page.locator("header").getByRole("button", { name: "Upload Folder" }).click();
    await expect.poll(() => calls(app, "upload_folder")).toEqual([{ folderPath: "/data/Reports", recursive: true }]);
    expect(await picked(app)).toEqual([{ options: { directory: true, multiple: false, title: "Select folder to upload" } }]);
    await app.dispatch("upload_progress", progress(1, 2, 0, "a.txt"));
    await expect.poll(() => toastTitles(app)).toEqual(["Uploading 1/2 files..."]);
    // Held still from here: the count's toast is read while it shows.
    await pause(app);
    await app.release("upload_folder");
    await expect.poll(ticking(app, () => toastTitles(app))).toEqual(["Uploaded 2 file(s)"]);
    // Its outcomes never open the batch dialog.
    await app.dispatch("upload_batch_outcome", { kind: "uploaded", file_id: "a", name: "a.txt", size: 1 });
    expect(await dialog(app).count()).toBe(0);
    await app.page.close();
  });

  // [case, the events of the upload, the ids it added, the progress toast at
  // the end, the last toast: type, title, second line]
  type Event = ["upload_progress" | "upload_batch_outcome", unknown];
  const dup = (name: string): Event => ["upload_batch_outcome", { kind: "skipped_duplicate", file_id: "00000000000f", name, existing_name: name }];
  const REPORTS: [string, Event[], string[], string | null, [string, string, string | null]][] = [
    [
      "every file already in the workspace",
      [
        ["upload_progress", progress(0, 3)],
        ["upload_progress", progress(1, 3, 0, "a.txt", 1)],
        dup("a.txt"),
        ["upload_progress", progress(2, 3, 0, "b.txt", 2)],
        dup("b.txt"),
        ["upload_progress", progress(3, 3, 0, "c.txt", 3)],
        dup("c.txt"),
      ],
      [],
      "Uploaded 0 of 3 files",
      ["info", "Uploaded 0 file(s)", "Not uploaded: 3 already in the workspace with the same content."],
    ],
    [
      "names already taken, one file added",
      [
        ["upload_batch_outcome", { kind: "skipped_name_conflict", name: "a.txt" }],
        ["upload_batch_outcome", { kind: "skipped_name_conflict", name: "b.txt" }],
        ["upload_progress", progress(0, 1, 0, "", 2)],
        ["upload_progress", progress(1, 1, 0, "c.txt", 2)],
        ["upload_batch_outcome", { kind: "uploaded", file_id: "00000000000c", name: "c.txt", size: 1 }],
      ],
      ["00000000000c"],
      "Uploaded 1 of 1 files",
      ["success", "Uploaded 1 file(s)", "Not uploaded: 2 with a name already taken in this folder."],
    ],
    [
      "a file refused and one failed",
      [
        ["upload_progress", progress(0, 3)],
        ["upload_progress", progress(1, 3, 1, "big.iso")],
        ["upload_batch_outcome", { kind: "rejected", name: "big.iso", reason: "exceeds 100 MB size cap" }],
        ["upload_progress", progress(2, 3, 2, "x.txt")],
        ["upload_batch_outcome", { kind: "failed", name: "x.txt", reason: "could not read source file: Permission denied" }],
        ["upload_progress", progress(3, 3, 2, "ok.txt")],
        ["upload_batch_outcome", { kind: "uploaded", file_id: "00000000000d", name: "ok.txt", size: 1 }],
      ],
      ["00000000000d"],
      "Uploaded 1 of 3 files",
      [
        "warning",
        "Uploaded 1 file(s)",
        "Not uploaded: 1 refused: big.iso (exceeds 100 MB size cap); 1 failed: x.txt (could not read source file: Permission denied).",
      ],
    ],
    [
      "an empty folder",
      [["upload_progress", progress(0, 0)]],
      [],
      "Uploaded 0 of 0 files",
      ["info", "Uploaded 0 file(s)", "The folder holds no files to upload (hidden files are left out)."],
    ],
  ];
  it.each(REPORTS)("Upload Folder with %s says what was left out and why", async (_what, events, ids, end, [type, title, line]) => {
    const app = await browser({ "plugin:dialog|open": { value: "/data/Reports" }, upload_folder: { value: ids, hold: true } }, { clock: true });
    await app.page.locator("header").getByRole("button", { name: "Upload Folder" }).click();
    await expect.poll(() => calls(app, "upload_folder")).toHaveLength(1);
    // Held still from here: the end's toast and the last one are read while
    // they show, however slow the machine.
    await pause(app);
    await app.dispatchAll(events);
    if (end !== null) await expect.poll(ticking(app, () => app.toastsSeen())).toContain(end);
    await app.release("upload_folder");
    const last = app.page.locator("[data-sonner-toast]").filter({ hasText: title });
    await expect.poll(ticking(app, () => last.count())).toBe(1);
    expect(await last.getAttribute("data-type")).toBe(type);
    expect(await last.locator("[data-description]").textContent()).toBe(line);
    await app.page.close();
  });

  it("Upload Folder from the keyboard: the toast's Cancel takes the focus, and it comes back after", async () => {
    const app = await browser({ "plugin:dialog|open": { value: "/data/Reports" }, upload_folder: { value: [], hold: true } });
    const start = app.page.locator("header").getByRole("button", { name: "Upload Folder" });
    await start.focus();
    await app.page.keyboard.press("Enter");
    await expect.poll(() => calls(app, "upload_folder")).toHaveLength(1);
    await app.dispatch("upload_progress", progress(0, 3));
    const cancel = app.page.locator("[data-sonner-toast]").getByRole("button", { name: "Cancel" });
    await expect.poll(() => cancel.evaluate((b) => b === document.activeElement)).toBe(true);
    await app.page.keyboard.press("Enter");
    await expect.poll(() => calls(app, "cancel_upload")).toEqual([{}]);
    await expect.poll(() => start.evaluate((b) => b === document.activeElement)).toBe(true);
    // A later event of the same upload does not take the focus again.
    await app.dispatch("upload_progress", progress(1, 3, 0, "a.txt"));
    await expect.poll(() => toastTitles(app)).toEqual(["Cancelling: 1/3 files done..."]);
    await app.settled();
    expect(await start.evaluate((b) => b === document.activeElement)).toBe(true);
    await app.release("upload_folder");
    await app.page.close();
  });

  it("Upload Folder cancelled: no Cancel after it, and the end says what was not uploaded until it is closed", async () => {
    const app = await browser(
      { "plugin:dialog|open": { value: "/data/Reports" }, upload_folder: { value: ["00000000000a", "00000000000b"], hold: true } },
      { clock: true },
    );
    await app.page.locator("header").getByRole("button", { name: "Upload Folder" }).click();
    await expect.poll(() => calls(app, "upload_folder")).toHaveLength(1);
    await app.dispatchAll([
      ["upload_progress", progress(0, 10)],
      ["upload_progress", progress(1, 10, 0, "a.txt")],
    ]);
    const running = app.page.locator("[data-sonner-toast]");
    await running.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => calls(app, "cancel_upload")).toEqual([{}]);
    await expect.poll(() => toastTitles(app)).toEqual(["Cancelling: 1/10 files done..."]);
    // The file under way ends, then the core counts what it did not start.
    await app.dispatchAll([
      ["upload_progress", progress(2, 10, 0, "b.txt")],
      ["upload_batch_outcome", { kind: "uploaded", file_id: "00000000000b", name: "b.txt", size: 1 }],
      ["upload_progress", { ...progress(2, 10), cancelled: 8 }],
    ]);
    await expect.poll(() => toastTitles(app)).toEqual(["Upload cancelled: 8 of 10 files not started"]);
    expect(await running.getByRole("button", { name: "Cancel" }).count()).toBe(0);
    await app.release("upload_folder");
    const end = app.page.locator("[data-sonner-toast]").filter({ hasText: "Upload cancelled: 2 file(s) uploaded, 8 not uploaded" });
    await end.waitFor();
    expect(await end.locator("[data-description]").textContent()).toBe("Not uploaded: 8 not started (cancelled).");
    // It is read, not timed: a minute later it is still there; Escape closes it.
    await pause(app);
    await app.page.clock.runFor(60_000);
    expect(await end.count()).toBe(1);
    await app.page.clock.resume();
    await app.page.keyboard.press("Escape");
    await expect.poll(() => end.count()).toBe(0);
    await app.page.close();
  });

  it("a failed folder upload dismisses the toast and shows the friendly error", async () => {
    const app = await browser(
      {
        "plugin:dialog|open": { value: "/data/Gone" },
        upload_folder: { ...refusal("IO error: No such file or directory (os error 2)"), hold: true },
      },
      { clock: true },
    );
    await app.page.locator("header").getByRole("button", { name: "Upload Folder" }).click();
    await app.dispatch("upload_progress", progress(0, 2));
    await expect.poll(() => toastTitles(app)).toEqual(["Uploading 0/2 files..."]);
    // Held still from here: the error's toast is read while it shows.
    await pause(app);
    await app.release("upload_folder");
    await expect.poll(ticking(app, () => toastTitles(app))).toEqual(["IO error: No such file or directory (os error 2)"]);
    await app.page.close();
  });

  it("uploads into the folder the page shows", async () => {
    const plan = { file_id: "00000000000a", name: "plan.pdf", folder: "Reports", size: 1, uploaded_by: "Ana", uploaded_at: "2025-03-12T15:07:00+00:00", version: 1, status: "Available" };
    const app = await browser({
      list_files: { value: [plan] },
      list_folders: { value: ["Reports"] },
      "plugin:dialog|open": { value: "/data/x" },
      upload_files_batch: { value: [] },
    });
    await app.page.locator('[data-folder="Reports"]').first().click();
    await app.page.locator('[data-slot="file-row"]').first().waitFor();
    await app.page.locator("header").getByRole("button", { name: "Upload File" }).click();
    await app.page.locator("header").getByRole("button", { name: "Upload Folder" }).click();
    await app.drag(["/data/one.txt"], "drop");
    await app.drag(["/data/a", "/data/b"], "drop");
    await expect.poll(async () => (await calls(app, "upload_files_batch")).length).toBe(1);
    await expect.poll(async () => (await calls(app, "upload_file")).length).toBe(2);
    expect(await calls(app, "upload_file")).toEqual([
      { filePath: "/data/x", folder: "Reports" },
      { filePath: "/data/one.txt", folder: "Reports" },
    ]);
    expect(await calls(app, "upload_folder")).toEqual([{ folderPath: "/data/x", recursive: true, targetFolder: "Reports" }]);
    expect(await calls(app, "upload_files_batch")).toEqual([{ filePaths: ["/data/a", "/data/b"], folder: "Reports" }]);
    await app.page.close();
  });
});
