// Helpers of the lock-action page tests: rows by name, their menus, toasts
// and the calls the page made of one command.
import type { FileInfo } from "../../src/lib/api";
import { pauseClockAhead, type AppPage } from "../support/harness";
export { ticking } from "../support/harness";
import { file } from "./file-browser-fixtures";

export const LOCKED_AT = "2025-03-12T15:07:00.250+00:00";

export const mine = (name: string, extra: Partial<FileInfo> = {}) =>
  file(name, { status: "LockedByYou", locked_at: LOCKED_AT, expires_at: null, lock_type: "Indefinite", ...extra });

export const theirs = (name: string, holder: string, extra: Partial<FileInfo> = {}) =>
  file(name, {
    status: "LockedByOther",
    locked_by: holder,
    locked_at: LOCKED_AT,
    expires_at: null,
    lock_type: "Indefinite",
    ...extra,
  });

export const row = (app: AppPage, name: string) =>
  app.page.locator('[data-slot="file-row"]').filter({ has: app.page.locator('[data-slot="file-name"]', { hasText: name }) });

// Opens the row's three-dots menu and picks an entry.
export async function menu(app: AppPage, name: string, entry: string) {
  await row(app, name).getByRole("button", { name: "Actions" }).click();
  await app.page.getByRole("menuitem", { name: entry, exact: true }).click();
}

export const titles = (app: AppPage) => app.page.locator("[data-sonner-toast] [data-title]").allTextContents();

export const toastWith = (app: AppPage, title: string) =>
  app.page.locator("[data-sonner-toast]").filter({ has: app.page.locator("[data-title]", { hasText: title }) });

export async function argsOf(app: AppPage, cmd: string) {
  return (await app.calls()).filter((c) => c.cmd === cmd).map((c) => c.args);
}

export async function countOf(app: AppPage, cmd: string) {
  return (await argsOf(app, cmd)).length;
}

// Freezes the page's clock a moment ahead of its own time.
export async function pause(app: AppPage): Promise<void> {
  await pauseClockAhead(app.page);
}

// A row the page cannot draw: the next listing brings up the error screen,
// which closes the file browser.
export function unreadable(): FileInfo {
  return { ...file("broken"), name: null as unknown as string };
}

export async function closePage(app: AppPage) {
  await app.answer("list_files", { value: [unreadable()] });
  await app.dispatch("tray_refresh", null);
  await app.page.getByText("Something went wrong").waitFor();
}
