// The History dialog of a file: its lock history from the core, newest first.
// Each opening carries a number; an answer for an earlier opening (the dialog
// closed or opened for another file since) is dropped.
import { useCallback, useRef, useState } from "react";
import { Loader2Icon } from "lucide-react";

import { ActionDialog } from "@/components/ActionDialog";
import { api, type LockHistoryEntry } from "@/lib/api";
import { friendlyError } from "@/lib/file-helpers";

import type { PageHost } from "../host";
import { ActivityLog } from "./ActivityLog";
import { newestFirst } from "./sort-history";

export const HISTORY_ERROR_PREFIX = "Could not load history: ";

interface HistoryState {
  open: boolean;
  fileName: string;
  entries: LockHistoryEntry[];
  loading: boolean;
  error: string | null;
}

const CLOSED: HistoryState = { open: false, fileName: "", entries: [], loading: false, error: null };

export function useFileHistory(host: PageHost) {
  // The page as of this draw, for the handler made once for the page's life.
  const latest = useRef(host);
  latest.current = host;
  const [state, setState] = useState<HistoryState>(CLOSED);
  const opening = useRef(0);

  const handleShowHistory = useCallback(
    (fileId: string) => {
      const token = ++opening.current;
      const fileName = latest.current.files.find((f) => f.file_id === fileId)?.name ?? fileId;
      setState({ open: true, fileName, entries: [], loading: true, error: null });
      api.getFileHistory(fileId).then(
        (entries) => {
          if (opening.current !== token) return;
          setState((s) => ({ ...s, entries: newestFirst(entries), loading: false }));
        },
        (reason: unknown) => {
          if (opening.current !== token) return;
          setState((s) => ({ ...s, loading: false, error: HISTORY_ERROR_PREFIX + friendlyError(reason) }));
        },
      );
    },
    [],
  );

  const close = () => {
    opening.current += 1;
    setState(CLOSED);
  };

  let body;
  if (state.loading) {
    body = (
      <div data-slot="history-loading" className="flex justify-center py-6">
        <Loader2Icon aria-label="Loading" className="size-5 animate-spin text-muted-foreground" />
      </div>
    );
  } else if (state.error !== null) {
    body = (
      <p data-slot="history-error" className="py-6 text-center text-sm text-destructive">
        {state.error}
      </p>
    );
  } else if (state.entries.length === 0) {
    body = (
      <p data-slot="history-empty" className="py-6 text-center text-sm text-muted-foreground">
        No history for this file.
      </p>
    );
  } else {
    body = (
      <div className="max-h-80 overflow-y-auto">
        <ActivityLog entries={state.entries} fileName={state.fileName} />
      </div>
    );
  }

  const dialog = (
    <ActionDialog
      open={state.open}
      onClose={close}
      name="history"
      title={"History: " + state.fileName}
      description="Lock and edit history for this file."
      className="sm:max-w-lg"
    >
      {body}
    </ActionDialog>
  );

  return { handleShowHistory, dialog };
}
