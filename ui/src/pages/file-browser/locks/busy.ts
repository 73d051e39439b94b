// The files on which an action is running. The guard is read and changed at
// once, so a second click that arrives before the view has drawn the button
// disabled is still refused; the view set is a fresh value on every change,
// so the rows redraw.
import { useCallback, useMemo, useRef, useState } from "react";

export interface BusySet {
  busyFileIds: ReadonlySet<string>;
  // False, changing nothing, when the file is already busy.
  addBusy: (fileId: string) => boolean;
  removeBusy: (fileId: string) => void;
}

export function useBusySet(): BusySet {
  const guard = useRef(new Set<string>());
  const [busyFileIds, setBusyFileIds] = useState<ReadonlySet<string>>(() => new Set());

  const addBusy = useCallback((fileId: string) => {
    if (guard.current.has(fileId)) return false;
    guard.current.add(fileId);
    setBusyFileIds(new Set(guard.current));
    return true;
  }, []);

  const removeBusy = useCallback((fileId: string) => {
    if (!guard.current.delete(fileId)) return;
    setBusyFileIds(new Set(guard.current));
  }, []);

  return useMemo(() => ({ busyFileIds, addBusy, removeBusy }), [busyFileIds, addBusy, removeBusy]);
}
