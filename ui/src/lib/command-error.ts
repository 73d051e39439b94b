// A failed command as the core answers it: the display text, the kind of the
// failure and its fields (the kinds and the fields are the core's: see
// ./command-contract and ./records). The page decides on the kind and the
// fields only; the text is what the member reads.
//
// The transport rejects a call that the core or the shell refused with a
// `CommandError`, an Error whose message is the display text, so every reader
// of an error's message keeps working.
import type { ErrorKind } from "./command-contract";
import type { ErrorFields } from "./records";

export class CommandError extends Error {
  readonly kind: ErrorKind;
  readonly fields: ErrorFields;

  constructor(text: string, kind: ErrorKind, fields: ErrorFields = {}) {
    super(text);
    this.name = "CommandError";
    this.kind = kind;
    this.fields = fields;
  }
}

// What a thrown value says: its text (an error's message, otherwise the value
// as text), and the kind and fields when the core answered it.
export interface Failure {
  text: string;
  kind: ErrorKind | null;
  fields: ErrorFields;
}

export function failureOf(thrown: unknown): Failure {
  if (thrown instanceof CommandError) return { text: thrown.message, kind: thrown.kind, fields: thrown.fields };
  const text = thrown instanceof Error ? thrown.message : String(thrown);
  return { text, kind: null, fields: {} };
}

// The rejection of an envelope `{ok: false, error, kind, fields}`: a
// CommandError when it names a kind, otherwise its text.
export function rejectionOf(envelope: { error?: unknown; kind?: unknown; fields?: unknown }): unknown {
  const text = typeof envelope.error === "string" ? envelope.error : String(envelope.error);
  if (typeof envelope.kind !== "string") return text;
  const fields = envelope.fields !== null && typeof envelope.fields === "object" ? (envelope.fields as ErrorFields) : {};
  return new CommandError(text, envelope.kind as ErrorKind, fields);
}
