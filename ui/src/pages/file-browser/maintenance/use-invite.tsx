// The invite dialog: a fresh invite code from the saved settings at every
// opening, and its copy button.
import { useCallback, useState } from "react";
import { toast } from "sonner";

import { failureText } from "@/components/ToastText";
import { api } from "@/lib/api";
import { copyText } from "@/lib/clipboard";
import { useLatest } from "@/lib/core-event";

import { InviteDialog } from "./InviteDialog";

export const COPIED_FOR_MS = 2_000;

export function useInvite(isOpen: { readonly current: boolean }) {
  const page = useLatest(isOpen);
  const [inviteOpen, setInviteOpen] = useState(false);
  const [inviteCode, setInviteCode] = useState("");
  const [inviteCopied, setInviteCopied] = useState(false);

  const handleShareInvite = useCallback(async () => {
    let code: string;
    try {
      code = await api.exportInvite();
    } catch (reason) {
      if (page.current.current) toast.error(failureText(reason));
      return;
    }
    if (!page.current.current) return;
    setInviteCode(code);
    setInviteCopied(false);
    setInviteOpen(true);
  }, [page]);

  // Each copy starts its own timer; none is cancelled.
  const handleCopyInvite = useCallback(async () => {
    try {
      await copyText(inviteCode);
    } catch {
      toast.error("Failed to copy to clipboard");
      return;
    }
    setInviteCopied(true);
    window.setTimeout(() => setInviteCopied(false), COPIED_FOR_MS);
  }, [inviteCode]);

  return {
    handleShareInvite,
    dialog: (
      <InviteDialog
        open={inviteOpen}
        code={inviteCode}
        copied={inviteCopied}
        onCopy={() => void handleCopyInvite()}
        onClose={() => setInviteOpen(false)}
      />
    ),
  };
}
