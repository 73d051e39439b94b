// The file browser with a workspace of 10,000 files, in Chromium against the
// built web UI and the fake shell: the time from the listing's answer to the
// rows drawn, the time to apply a search keystroke and a sort change, the
// number of row elements in the document while the list scrolls, and the
// time from a checkout's answer to its row drawn as checked out, with the
// file manager taking REVEAL_MS to show the copy (as `reveal_file` takes in
// the real window under Xvfb, where the folder launcher runs) and the reload
// answered at once. Prints the figures; asserts nothing about time.
//
// Run by `make bench`, or: npm --prefix ui run bench:pages
/// <reference types="vitest/globals" />
import type { FileInfo } from "../ui/src/lib/api";
import { startHarness, type Harness } from "../ui/tests/support/harness";
import { connected } from "../ui/tests/pages/file-browser-fixtures";

const FILES = 10_000;
const ROUNDS = 5;
const STATUSES: FileInfo["status"][] = ["Available", "Available", "Available", "LockedByOther", "LockedExpired"];

function workspace(): FileInfo[] {
  return Array.from({ length: FILES }, (_, i) => ({
    file_id: i.toString(16).padStart(12, "0"),
    name: `drawing-${String(i).padStart(5, "0")}-${["plan", "section", "detail", "render"][i % 4]}.${["pdf", "dwg", "png", "xlsx"][i % 4]}`,
    folder: "",
    size: (i * 7919) % 50_000_000,
    uploaded_by: ["Ana", "Bo", "Cy"][i % 3],
    uploaded_at: new Date(Date.UTC(2025, 0, 1) + i * 60_000).toISOString().replace("Z", "+00:00"),
    version: 1 + (i % 9),
    status: STATUSES[i % STATUSES.length],
    ...(i % 5 >= 3 ? { locked_by: "Bo", locked_at: "2025-03-12T15:07:00+00:00" } : {}),
  }));
}

const REVEAL_MS = 2_000;

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x: number) => `${x.toFixed(1)} ms`;


let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

it("file browser with 10,000 files", async () => {
  const files = workspace();
  const drawn: number[] = [];
  const search: number[] = [];
  const sort: number[] = [];
  let most_rows = 0;

  for (let round = 0; round < ROUNDS; round++) {
    const app = await h.open(connected({ files: { value: files, hold: true } }));
    const page = app.page;
    await page.locator('[data-app-page="browser"]').waitFor();
    await page.waitForFunction(() =>
      (window as unknown as { __TEST__: { held: Map<string, unknown[]> } }).__TEST__.held.get("list_files")?.length,
    );

    // Listing answered -> rows drawn.
    drawn.push(
      await page.evaluate(async () => {
        // Resolves after the next frame has been drawn.
        const frame = () =>
          new Promise<number>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now()))));
        const held = (window as unknown as { __TEST__: { held: Map<string, Array<() => void>> } }).__TEST__.held;
        const start = performance.now();
        for (const release of held.get("list_files")!.splice(0)) release();
        await new Promise<void>((resolve) => {
          const seen = () => document.querySelector('[data-slot="file-row"]');
          if (seen()) return resolve();
          new MutationObserver((_, o) => {
            if (seen()) {
              o.disconnect();
              resolve();
            }
          }).observe(document.body, { childList: true, subtree: true });
        });
        return (await frame()) - start;
      }),
    );

    // One keystroke in the search field, applied and drawn.
    search.push(
      await page.evaluate(async () => {
        // Resolves after the next frame has been drawn.
        const frame = () =>
          new Promise<number>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now()))));
        const input = document.querySelector<HTMLInputElement>('input[aria-label="Search files"]')!;
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
        const start = performance.now();
        set.call(input, "7");
        input.dispatchEvent(new Event("input", { bubbles: true }));
        return (await frame()) - start;
      }),
    );
    await page.getByRole("textbox", { name: "Search files" }).fill("");

    // A sort change from the menu, applied and drawn.
    await page.getByRole("button", { name: "Sort" }).click();
    await page.getByRole("menuitem", { name: "Size" }).waitFor();
    sort.push(
      await page.evaluate(async () => {
        // Resolves after the next frame has been drawn.
        const frame = () =>
          new Promise<number>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now()))));
        const item = [...document.querySelectorAll<HTMLElement>('[role="menuitem"]')].find((i) => i.textContent === "Size")!;
        const start = performance.now();
        item.click();
        return (await frame()) - start;
      }),
    );

    // Row elements while the list scrolls from top to bottom.
    most_rows = Math.max(
      most_rows,
      await page.evaluate(async () => {
        // Resolves after the next frame has been drawn.
        const frame = () =>
          new Promise<number>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now()))));
        const view = document.querySelector<HTMLElement>('[data-slot="file-list"]')!;
        let most = 0;
        for (let step = 0; step <= 20; step++) {
          view.scrollTop = ((view.scrollHeight - view.clientHeight) * step) / 20;
          await frame();
          most = Math.max(most, document.querySelectorAll('[data-slot="file-list-row"]').length);
        }
        return most;
      }),
    );
    if (app.errors.length) throw new Error(app.errors.join("\n"));
    await page.close();
  }

  console.log(
    [
      `file browser, ${FILES} files, median of ${ROUNDS} rounds:`,
      `  listing answered to rows drawn:  ${ms(median(drawn))}`,
      `  search keystroke applied, drawn: ${ms(median(search))}`,
      `  sort change applied, drawn:      ${ms(median(sort))}`,
      `  row elements while scrolling:    at most ${most_rows}`,
    ].join("\n"),
  );
});

it("checkout on a workspace of 10,000 files: the core's answer to the row drawn", async () => {
  const files = workspace();
  const target = files[0];
  const after = files.map((f, i) => (i === 0 ? { ...f, status: "LockedByYou" as const, locked_at: "2025-03-12T15:08:00+00:00" } : f));
  const shown: number[] = [];
  for (let round = 0; round < ROUNDS; round++) {
    const app = await h.open(
      connected(
        { files: [{ value: files }, { value: after, hold: true }] },
        {
          checkout_file: { value: { path: "/home/ana/.tavilund/" + target.name, kept_copy: null }, hold: true },
          reveal_file: { value: null, hold: true },
          update_tray_menu: { value: null },
          cleanup_stale_locks: { value: 0 },
        },
      ),
    );
    const page = app.page;
    await page.locator('[data-slot="file-row"]').first().waitFor();
    const row = page.locator(`[data-slot="file-row"][data-file-id="${target.file_id}"]`);
    await row.getByRole("button", { name: "Edit", exact: true }).click();
    await page.waitForFunction(() =>
      (window as unknown as { __TEST__: { held: Map<string, unknown[]> } }).__TEST__.held.get("checkout_file")?.length,
    );
    shown.push(
      await page.evaluate(async ([id, revealMs]) => {
        const held = (window as unknown as { __TEST__: { held: Map<string, Array<() => void>> } }).__TEST__.held;
        const start = performance.now();
        for (const release of held.get("checkout_file")!.splice(0)) release();
        // The reload answers as soon as it is asked, the file manager later.
        return new Promise<number>((resolve) => {
          const look = () => {
            for (const release of held.get("list_files")?.splice(0) ?? []) release();
            for (const release of held.get("reveal_file")?.splice(0) ?? []) setTimeout(release, revealMs);
            const el = document.querySelector<HTMLElement>(`[data-slot="file-row"][data-file-id="${id}"]`);
            if (el?.dataset.status === "LockedByYou") {
              requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - start)));
            } else {
              setTimeout(look, 0);
            }
          };
          look();
        });
      }, [target.file_id, REVEAL_MS] as const),
    );
    if (app.errors.length) throw new Error(app.errors.join("\n"));
    await page.close();
  }
  console.log(
    [
      `checkout, ${FILES} files, median of ${ROUNDS} rounds:`,
      `  checkout answered to row drawn as checked out: ${ms(median(shown))} (file manager: ${REVEAL_MS} ms)`,
    ].join("\n"),
  );
});
