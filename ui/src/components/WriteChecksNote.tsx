// The note for a storage that checks no write: the connect that measured it
// (the core's answer to test_connection or setup_bucket, decided on its
// `write_checks` value alone) says so in the wizard after Test Connection and
// in Settings while that workspace is connected.
import { TriangleAlertIcon } from "lucide-react";

import type { ConnectionCheck } from "@/lib/api";

export const WRITE_CHECKS_NOTE =
  "This storage cannot check writes, so two members changing the workspace at the same moment are caught by a check afterwards rather than by the storage itself. Connecting still works.";

export function WriteChecksNote({ check }: { check: ConnectionCheck | null }) {
  if (check?.write_checks !== "none") return null;
  return (
    <p
      role="note"
      data-slot="write-checks-note"
      className="flex gap-2 rounded-lg border border-amber-500/40 bg-amber-500/10 px-3 py-2 text-sm text-amber-800 dark:text-amber-300"
    >
      <TriangleAlertIcon className="mt-0.5 size-4 shrink-0" aria-hidden />
      <span>{WRITE_CHECKS_NOTE}</span>
    </p>
  );
}
