// The audit log as CSV: one line per history event of every file, in the
// order of the file list and, per file, of its history; warning rows at the
// end name the files whose history could not be read. Every line ends with
// a line feed; no byte-order mark.
import type { FileInfo, LockHistoryEntry } from "@/lib/api";

export const AUDIT_COLUMNS = [
  "file_id",
  "file_name",
  "folder",
  "action",
  "by",
  "at",
  "lock_type",
  "expires_at",
  "reason",
] as const;

const WARNING = "__warning__";
// A warning row's seven empty fields after its two written ones.
const EMPTY_TAIL = ",".repeat(AUDIT_COLUMNS.length - 2);

// Characters that make a spreadsheet read a cell as a formula.
const FORMULA_START = new Set(["=", "+", "-", "@", "\t", "\r"]);

// One field: a leading formula character is defused with an apostrophe,
// double quotes are doubled, and the whole is quoted (line breaks stay
// inside the quotes).
export function csvEscape(field: string): string {
  const text = field !== "" && FORMULA_START.has(field[0]) ? "'" + field : field;
  return '"' + text.replaceAll('"', '""') + '"';
}

function line(fields: readonly string[]): string {
  return fields.map(csvEscape).join(",");
}

export function auditRow(file: FileInfo, event: LockHistoryEntry): string {
  return line([
    file.file_id,
    file.name,
    file.folder,
    event.action,
    event.by,
    event.at,
    event.lock_type ?? "",
    event.expires_at ?? "",
    event.reason ?? "",
  ]);
}

function warningRow(text: string): string {
  return line([WARNING, text]) + EMPTY_TAIL;
}

// `rows`: the data lines of each file position (none for a file without
// history or whose history failed); `skipped`: those failed, in the order
// the failures came.
export function auditCsv(rows: readonly (readonly string[] | undefined)[], skipped: readonly FileInfo[]): string {
  const lines = [line(AUDIT_COLUMNS)];
  for (const fileRows of rows) if (fileRows) lines.push(...fileRows);
  if (skipped.length > 0) {
    const n = skipped.length;
    lines.push(warningRow(`${n} file${n === 1 ? "" : "s"} omitted due to errors`));
    for (const f of skipped) lines.push(warningRow(`${f.name} (${f.file_id})`));
  }
  return lines.join("\n") + "\n";
}

// "tavilund-audit-YYYY-MM-DD.csv", the date in UTC.
export function auditFileName(now: Date): string {
  return `tavilund-audit-${now.toISOString().slice(0, 10)}.csv`;
}
