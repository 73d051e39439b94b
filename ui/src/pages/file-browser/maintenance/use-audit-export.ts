// The audit export: the save picker, the file list, every file's history
// with at most CONCURRENCY requests in flight, then one file write. It goes
// on when the Settings dialog closes; its end is reported by a toast.
import { useCallback, useState } from "react";
import { toast } from "sonner";

import { failureText, withName } from "@/components/ToastText";
import { api, type FileInfo } from "@/lib/api";
import { saveDialog, writeTextFile } from "@/lib/shell";

import { auditCsv, auditFileName, auditRow } from "./audit-csv";

export const CONCURRENCY = 8;

export type ExportProgress = { done: number; total: number } | null;

// Every file's history rows by file position, and the files whose history
// failed in the order of the failures.
export async function readHistories(
  files: readonly FileInfo[],
  onProgress: (done: number) => void,
): Promise<{ rows: (string[] | undefined)[]; skipped: FileInfo[] }> {
  const rows: (string[] | undefined)[] = new Array(files.length);
  const skipped: FileInfo[] = [];
  let cursor = 0;
  let done = 0;
  const worker = async () => {
    // One event loop runs every worker: taking a position needs no lock.
    while (cursor < files.length) {
      const position = cursor++;
      const file = files[position];
      try {
        const history = await api.getFileHistory(file.file_id);
        rows[position] = history.map((event) => auditRow(file, event));
      } catch {
        skipped.push(file);
      }
      done += 1;
      onProgress(done);
    }
  };
  await Promise.all(Array.from({ length: Math.min(CONCURRENCY, files.length) }, worker));
  return { rows, skipped };
}

export function useAuditExport(isOpen: { readonly current: boolean }) {
  const [exporting, setExporting] = useState(false);
  const [progress, setProgress] = useState<ExportProgress>(null);

  const handleExportAudit = useCallback(async () => {
    let path: string | null;
    try {
      path = await saveDialog({ defaultPath: auditFileName(new Date()), filters: [{ name: "CSV", extensions: ["csv"] }] });
    } catch (reason) {
      if (isOpen.current) toast.error(failureText(reason));
      return;
    }
    if (path === null) return;
    setExporting(true);
    setProgress(null);
    try {
      const files = await api.listFiles();
      setProgress({ done: 0, total: files.length });
      const { rows, skipped } = await readHistories(files, (done) => setProgress({ done, total: files.length }));
      await writeTextFile(path, auditCsv(rows, skipped));
      if (isOpen.current) toast.success(withName(`Audit log saved to ${path}`, path));
    } catch (reason) {
      if (isOpen.current) toast.error(failureText(reason));
    } finally {
      setExporting(false);
      setProgress(null);
    }
  }, [isOpen]);

  return { exporting, progress, handleExportAudit };
}
