// A multi-item drop of 10,000 tiny files, as the core reports it: the first
// progress event, then one progress and one outcome event per file, at a
// steady rate well above what a real bucket allows. Measures the time from the
// first event until the page has drawn the finished dialog, and the longest
// frame meanwhile (the longest gap between two animation frames). Prints the
// figures; asserts nothing about time.
//
// Run by `make bench`, or: npm --prefix ui run bench:pages
/// <reference types="vitest/globals" />
import { startHarness, type Harness } from "../ui/tests/support/harness";
import { connected } from "../ui/tests/pages/file-browser-fixtures";

const FILES = 10_000;
// Files a second the fake core reports: faster than any bucket takes them.
const RATE = 5_000;

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

interface Figures {
  total_ms: number;
  events: number;
  longest_frame_ms: number;
  frames: number;
}

it(`takes a batch of ${FILES} files`, async () => {
  const app = await h.open(
    connected({}, { update_tray_menu: { value: null }, cleanup_stale_locks: { value: 0 }, upload_files_batch: { value: [], hold: true } }),
  );
  await app.page.locator('[data-app-page="browser"]').waitFor();
  await app.drag(["/data/a", "/data/b"], "drop");
  await app.page.getByRole("dialog", { name: "Uploading…" }).waitFor();

  const figures = await app.page.evaluate(async ([files, RATE]): Promise<Figures> => {
    const ipc = (window as unknown as { __TAVILUND_IPC__: { dispatch(e: string, p: unknown): void } })
      .__TAVILUND_IPC__;
    const held = (window as unknown as { __TEST__: { held: Map<string, Array<() => void>> } }).__TEST__.held;
    const frames: number[] = [];
    let watching = true;
    const tick = (t: number) => {
      frames.push(t);
      if (watching) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);

    const outcome = (i: number) => {
      const name = `file-${i}.txt`;
      if (i % 20 === 0) return { kind: "failed", name, reason: "upload failed: HTTP 500" };
      if (i % 20 === 1) return { kind: "skipped_duplicate", file_id: "0123456789ab", name, existing_name: "a.txt" };
      return { kind: "uploaded", file_id: i.toString(16).padStart(12, "0"), name, size: 12 };
    };
    const start = performance.now();
    let failed = 0;
    // The shell hands events over as they come: here at RATE files a second,
    // each timer task handing over the files due by then, so the page is free
    // to draw between tasks as it is when a real core reports.
    await new Promise<void>((resolve) => {
      ipc.dispatch("upload_progress", { completed: 0, total: files, current_file: "", skipped: 0, failed: 0 });
      let i = 0;
      const tick = () => {
        const due = Math.min(files, Math.ceil(((performance.now() - start) * RATE) / 1000));
        for (; i < due; i++) {
          const o = outcome(i);
          if (o.kind === "failed") failed += 1;
          ipc.dispatch("upload_progress", { completed: i + 1, total: files, current_file: o.name, skipped: 0, failed });
          ipc.dispatch("upload_batch_outcome", o);
        }
        if (i < files) setTimeout(tick, 2);
        else resolve();
      };
      tick();
    });
    for (const release of held.get("upload_files_batch") ?? []) release();

    const finished = () => {
      const dialog = document.querySelector("[data-batch-progress]");
      return (
        dialog?.querySelector('[data-slot="dialog-title"]')?.textContent === "Upload complete" &&
        dialog.querySelector('[data-slot="dialog-description"]')?.textContent === `${files} of ${files} processed`
      );
    };
    await new Promise<void>((resolve) => {
      const check = () => (finished() ? resolve() : requestAnimationFrame(check));
      check();
    });
    // The frame that shows it.
    await new Promise((resolve) => requestAnimationFrame(resolve));
    const total_ms = performance.now() - start;
    watching = false;
    let longest = 0;
    for (let k = 1; k < frames.length; k++) longest = Math.max(longest, frames[k] - frames[k - 1]);
    return { total_ms, events: 1 + 2 * files, longest_frame_ms: longest, frames: frames.length };
  }, [FILES, RATE] as const);

  console.log(
    [
      `batch of ${FILES} files: ${figures.events} events, reported at ${RATE} files/s`,
      `  taken and drawn in   ${figures.total_ms.toFixed(0)} ms (${((figures.events / figures.total_ms) * 1000).toFixed(0)} events/s)`,
      `  longest frame        ${figures.longest_frame_ms.toFixed(1)} ms over ${figures.frames} frames`,
    ].join("\n"),
  );
  await app.page.close();
});
