// What the Settings dialog checks before it lets a save go out, and the two
// questions it asks first. Plain functions of the dialog's values.
import type { LockType } from "@/lib/lock-type";

export const DISPLAY_NAME_MAX = 50;
export const TTL_MIN = 1;
export const TTL_MAX = 168;
export const TTL_RANGE_TEXT = "Must be between 1 and 168 hours (1 week)";
export const TTL_WHOLE_TEXT = "Must be whole hours from 1 to 168 (1 week), in digits only";
export const DEFAULT_DIR_PLACEHOLDER = "Default: ~/.tavilund";
export const FOLDER_WARNING =
  "Changing the workspace directory will orphan any checked-out files in the old location. Continue?";

export function nameChangeQuestion(count: number): string {
  return (
    `You have ${count} file(s) checked out under your current name. ` +
    "Check them in first, or they will appear locked by someone else. Continue?"
  );
}

// A `LockType`, or whatever text the saved settings hold: it is shown and
// sent back as it is.
export type LockTypeChoice = LockType | (string & {});

export interface SettingsValues {
  displayName: string;
  lockType: LockTypeChoice;
  // The lock duration field's text as typed.
  ttlText: string;
  workspaceDir: string;
}

// The core takes whole hours only: the field's text as a whole number of
// hours (ASCII digits, nothing else: no sign, point, exponent or space), or
// null for anything else.
export function ttlFromField(text: string): number | null {
  if (!/^[0-9]{1,4}$/.test(text)) return null;
  return Number.parseInt(text, 10);
}

export function ttlInRange(hours: number | null): hours is number {
  return hours !== null && hours >= TTL_MIN && hours <= TTL_MAX;
}

// The range line shows only while "Timed" is chosen.
export function ttlOutOfRange(values: Pick<SettingsValues, "lockType" | "ttlText">): boolean {
  return values.lockType === "timed" && !ttlInRange(ttlFromField(values.ttlText));
}

// What the line under the field says of a refused duration: a number inside
// the range that is no whole number of hours as the core takes them (2.5,
// "1.0", "+5") is refused for that; anything else (also text that is no
// number, which counts as 0) for the range.
export function ttlRefusal(text: string): string {
  const n = text.trim() === "" ? Number.NaN : Number(text);
  return n >= TTL_MIN && n <= TTL_MAX ? TTL_WHOLE_TEXT : TTL_RANGE_TEXT;
}

export function canSave(values: SettingsValues, saving: boolean): boolean {
  return !saving && values.displayName.trim() !== "" && !ttlOutOfRange(values);
}

// An empty field stands for the default folder, so going from the default to
// a folder of one's own (or back) changes where checked-out copies are
// looked for just as much as going between two named folders.
export function folderChanges(field: string, original: string): boolean {
  return field !== original;
}

// The core trims the name it is given; an edit of white space alone changes
// nothing.
export function nameChanges(field: string, original: string): boolean {
  return field.trim() !== original.trim();
}
