// Breaking another member's lock with a reason. The dialog keeps the time of
// the lock the member saw, so the core breaks that lock and no later one.
import { useCallback, useState } from "react";
import { toast } from "sonner";

import { failureText, withName } from "@/components/ToastText";
import { ActionDialog } from "@/components/ActionDialog";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { api } from "@/lib/api";
import { submitOnEnter } from "@/lib/enter-key";
import { runningSign } from "@/lib/running-sign";
import { limitEdit } from "@/lib/text-limit";

import { listed, nameOf, reload, type LockContext } from "./context";

export const REASON_MAX = 200;

interface BreakLockState {
  fileId: string | null;
  lockedAt: string | null;
  reason: string;
  open: boolean;
}

const CLOSED: BreakLockState = { fileId: null, lockedAt: null, reason: "", open: false };

export function useBreakLock(ctx: LockContext) {
  const [state, setState] = useState<BreakLockState>(CLOSED);

  const handleBreakLockRequest = useCallback(
    (fileId: string) => {
      setState({ fileId, lockedAt: listed(ctx, fileId)?.locked_at ?? null, reason: "", open: true });
    },
    [ctx],
  );

  const handleBreakLockConfirm = async () => {
    const { fileId, reason, lockedAt } = state;
    if (fileId === null) return;
    setState(CLOSED);
    const name = nameOf(ctx, fileId);
    const sign = runningSign(withName("Breaking the lock on " + name + "…", name));
    try {
      await api.forceUnlockFile(fileId, reason, lockedAt ?? undefined);
      toast.success("Lock broken", sign.outcome());
      reload(ctx);
    } catch (reason) {
      toast.error(failureText(reason), sign.outcome());
    }
  };

  const dialog = (
    <ActionDialog
      open={state.open}
      onClose={() => setState(CLOSED)}
      name="break-lock"
      title="Break Lock"
      description="This will break someone else's edit lock. Please provide a reason."
      buttons={
        <>
          <Button variant="outline" onClick={() => setState(CLOSED)}>
            Cancel
          </Button>
          <Button
            variant="destructive"
            disabled={state.reason.trim() === ""}
            onClick={() => void handleBreakLockConfirm()}
          >
            Break Lock
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-2">
        <Label htmlFor="breakLockReason">Reason</Label>
        <Input
          id="breakLockReason"
          placeholder="e.g. Colleague is on vacation"
          maxLength={REASON_MAX}
          value={state.reason}
          onKeyDown={submitOnEnter(() => {
            if (state.reason.trim() !== "") void handleBreakLockConfirm();
          })}
          onChange={(e) => {
            const next = e.target.value;
            setState((s) => ({ ...s, reason: limitEdit(s.reason, next, REASON_MAX) }));
          }}
        />
        <p data-slot="reason-count" className="text-right text-xs text-muted-foreground">
          {state.reason.length}/{REASON_MAX}
        </p>
      </div>
    </ActionDialog>
  );

  return { handleBreakLockRequest, dialog };
}
