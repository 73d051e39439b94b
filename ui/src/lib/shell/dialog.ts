// Native dialogs: the file and folder picker, the save picker and the yes/no
// confirmation that every confirmation in the UI goes through.
import type { ConfirmArgs, DialogFilter, OpenDialogOptions as OpenDialogArgs, SaveDialogOptions } from "./records";
import { invoke } from "./transport";

export type { DialogFilter, SaveDialogOptions };

// What a caller chooses: the picker answers one file or folder here.
export type OpenDialogOptions = Omit<OpenDialogArgs, "multiple">;

export type ConfirmKind = NonNullable<ConfirmArgs["kind"]>;

// The buttons' texts name the action ("Discard") and the way out ("Cancel");
// the shell's own "Yes" and "No" without them.
export type ConfirmOptions = Omit<ConfirmArgs, "message">;

// One file (or, with `directory`, one folder); null when cancelled.
export function openDialog(options: OpenDialogOptions = {}): Promise<string | null> {
  const sent: OpenDialogArgs = { directory: options.directory === true, multiple: false };
  if (options.title !== undefined) sent.title = options.title;
  if (options.filters !== undefined) sent.filters = options.filters;
  return invoke<string | null>("plugin:dialog|open", { options: sent });
}

// The chosen path, or null when cancelled. Only a path chosen here may later
// be written with `writeTextFile`.
export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  const sent: SaveDialogOptions = {};
  if (options.title !== undefined) sent.title = options.title;
  if (options.defaultPath !== undefined) sent.defaultPath = options.defaultPath;
  if (options.filters !== undefined) sent.filters = options.filters;
  return invoke<string | null>("plugin:dialog|save", { options: sent });
}

// True for yes. Callers await it and go on only on true.
export function confirm(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  const args: ConfirmArgs = { message };
  if (options.title !== undefined) args.title = options.title;
  if (options.kind !== undefined) args.kind = options.kind;
  if (options.okLabel !== undefined) args.okLabel = options.okLabel;
  if (options.cancelLabel !== undefined) args.cancelLabel = options.cancelLabel;
  return invoke<boolean>("plugin:dialog|confirm", { ...args }).then((answer) => answer === true);
}
