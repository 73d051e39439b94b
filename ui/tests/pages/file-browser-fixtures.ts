// A connected workspace for the file browser's page tests: saved settings
// and passphrase that connect at once, and a listing to start from.
import type { Locator } from "playwright-core";

import type { FileInfo } from "../../src/lib/api";
import type { Scenario, ScenarioAnswer } from "../support/fake-shell";
import type { AppPage, Harness } from "../support/harness";

export const SAVED = {
  endpoint: "https://s3.example.test",
  bucket: "team-files",
  access_key: "AKIDEXAMPLE",
  secret_key: "secret",
  region: "eu-central-1",
  display_name: "Ana",
  default_lock_type: "timed",
  default_ttl_hours: 8,
  workspace_dir: null,
};

let nextId = 0;
// One listed file; the id is 12 hex digits, fresh per call unless given.
export function file(name: string, extra: Partial<FileInfo> = {}): FileInfo {
  nextId += 1;
  return {
    file_id: nextId.toString(16).padStart(12, "0"),
    name,
    folder: "",
    size: 1024,
    uploaded_by: "Ana",
    uploaded_at: "2025-03-12T15:07:00+00:00",
    version: 1,
    status: "Available",
    ...extra,
  };
}

export function connected(
  listing: { files?: ScenarioAnswer | ScenarioAnswer[]; folders?: ScenarioAnswer | ScenarioAnswer[] },
  answers: Scenario["answers"] = {},
  extra: Partial<Scenario> = {},
): Scenario {
  return {
    answers: {
      get_telemetry: { value: "off" },
      "plugin:updater|check": { value: null },
      load_saved_config: { value: SAVED },
      load_saved_passphrase: { value: "pass" },
      setup_bucket: { value: null },
      list_files: listing.files ?? { value: [] },
      list_folders: listing.folders ?? { value: [] },
      check_modified_files: { value: [] },
      ...answers,
    },
    ...extra,
    // The onboarding tour was finished before, unless a test says otherwise.
    storage: { "tavilund.tour_completed": "true", ...extra.storage },
  };
}

// The folders of a listing, as the core answers them: distinct, byte order.
export function foldersOf(files: FileInfo[]): string[] {
  return [...new Set(files.map((f) => f.folder).filter((f) => f !== ""))].sort();
}

export function listing(files: FileInfo[]) {
  return { files: { value: files }, folders: { value: foldersOf(files) } };
}

export async function browserShown(app: AppPage) {
  await app.page.locator('[data-app-page="browser"]').waitFor();
}

export async function rowsShown(app: AppPage) {
  await app.page.locator('[data-slot="file-row"]').first().waitFor();
}

export const PICK = "plugin:dialog|open";

// The browser on `files`, with the background answers a page sends unasked
// (tray, stale-lock sweep, settings) and a cancelled file picker; `storage`,
// when given, replaces the fixtures' finished tour.
export function browserScenario(
  files: FileInfo[],
  answers: Scenario["answers"] = {},
  storage?: Record<string, string>,
): Scenario {
  const s = connected(listing(files), {
    update_tray_menu: { value: null },
    cleanup_stale_locks: { value: 0 },
    get_current_config: { value: SAVED },
    [PICK]: { value: null },
    ...answers,
  });
  return storage === undefined ? s : { ...s, storage };
}

// Opens `scenario` and waits for the browser, and for its rows when it lists any.
export async function openBrowser(h: Harness, scenario: Scenario, files: FileInfo[]) {
  const app = await h.open(scenario);
  await browserShown(app);
  if (files.length > 0) await rowsShown(app);
  return app;
}

// The names of the rows in the document, top to bottom.
export function rowNames(app: AppPage): Promise<string[]> {
  return app.page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>('[data-slot="file-list-row"]')]
      .sort((a, b) => Number(a.dataset.index) - Number(b.dataset.index))
      .map((r) => r.querySelector('[data-slot="file-name"]')!.textContent ?? ""),
  );
}

export const toasts = (app: AppPage) => app.page.locator("[data-sonner-toast]");
export const indicator = (app: AppPage) => app.page.locator('[data-slot="sync-indicator"]');

// The arguments of every call of `cmd` so far, in order.
export async function callsOf(app: AppPage, cmd: string): Promise<Record<string, unknown>[]> {
  return (await app.calls()).filter((c) => c.cmd === cmd).map((c) => c.args);
}

export const toastTitles = (app: AppPage) => app.page.locator("[data-sonner-toast] [data-title]").allTextContents();

// A file the member has checked out.
export function mine(name: string, extra: Partial<FileInfo> = {}): FileInfo {
  return file(name, {
    status: "LockedByYou",
    locked_at: "2025-03-12T15:07:00+00:00",
    expires_at: null,
    lock_type: "Indefinite",
    ...extra,
  });
}

// The tooltip `target` shows while the pointer rests on it (`tick` moves a
// paused clock past the moment's wait), read and then sent away.
export async function tooltipOf(app: AppPage, target: Locator, tick?: () => Promise<void>): Promise<string> {
  // The pointer comes onto the control from outside it.
  await app.page.mouse.move(0, 0);
  await target.hover();
  await tick?.();
  const tip = app.page.getByRole("tooltip");
  await tip.waitFor();
  const text = (await tip.textContent()) ?? "";
  await app.page.mouse.move(0, 0);
  await tip.waitFor({ state: "detached" });
  return text;
}
