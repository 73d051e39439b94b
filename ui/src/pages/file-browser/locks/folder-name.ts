// The checks a new folder's name passes, in order. Folders exist in the
// workspace only as the folder value of files, so these are the page's own
// rules for names it offers as move targets.
export const FOLDER_NAME_MAX = 100;

export type FolderNameCheck =
  | { ok: true; name: string }
  // `error` null: nothing to say (an empty name).
  | { ok: false; error: string | null };

// eslint-disable-next-line no-control-regex -- control characters are what it looks for
const CONTROL = /[\u0000-\u001f]/;

export function checkFolderName(typed: string, folders: readonly string[]): FolderNameCheck {
  const name = typed.trim();
  if (name === "") return { ok: false, error: null };
  if (name.includes("/") || name.includes("\\")) return { ok: false, error: "Folder name cannot contain slashes" };
  if (name.length > FOLDER_NAME_MAX) return { ok: false, error: "Folder name is too long (max 100 characters)" };
  if (CONTROL.test(name)) return { ok: false, error: "Folder name contains invalid characters" };
  if (folders.includes(name)) return { ok: false, error: "Folder already exists" };
  return { ok: true, name };
}
