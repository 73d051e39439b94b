// Moving one file into another folder of the page's folder list.
import { useCallback, useState } from "react";
import { ArrowRightIcon } from "lucide-react";
import { toast } from "sonner";

import { ActionDialog } from "@/components/ActionDialog";
import { Button } from "@/components/ui/button";
import { api } from "@/lib/api";
import { friendlyError } from "@/lib/file-helpers";
import { runningSign } from "@/lib/running-sign";
import { cn } from "@/lib/utils";

import { listed, nameOf, reload, type LockContext } from "./context";

interface MoveFileState {
  fileId: string | null;
  name: string;
  source: string;
  target: string;
  open: boolean;
}

const CLOSED: MoveFileState = { fileId: null, name: "", source: "", target: "", open: false };

function FolderChoice({
  label,
  chosen,
  current,
  onChoose,
}: {
  label: string;
  chosen: boolean;
  current: boolean;
  onChoose: () => void;
}) {
  return (
    <Button
      variant={chosen ? "default" : "ghost"}
      aria-pressed={chosen}
      onClick={onChoose}
      className={cn("justify-start", chosen && "ring-2 ring-primary/40")}
    >
      {label}
      {current && <span className="text-xs font-normal">(current)</span>}
    </Button>
  );
}

export function useMoveFile(ctx: LockContext) {
  const [state, setState] = useState<MoveFileState>(CLOSED);

  const handleMoveRequest = useCallback(
    (fileId: string) => {
      const folder = listed(ctx, fileId)?.folder ?? "";
      setState({ fileId, name: nameOf(ctx, fileId), source: folder, target: folder, open: true });
    },
    [ctx],
  );

  const handleMoveConfirm = async () => {
    const { fileId, target } = state;
    if (fileId === null) return;
    const name = state.name;
    setState(CLOSED);
    const sign = runningSign("Moving " + name + "…");
    try {
      await api.moveFile(fileId, target);
      toast.success("File moved", sign.outcome());
      reload(ctx);
    } catch (reason) {
      toast.error(friendlyError(reason), sign.outcome());
    }
  };

  const choose = (target: string) => setState((s) => ({ ...s, target }));
  const choices: [string, string][] = [["", "All Files (root)"], ...ctx.host.current.folders.map((f): [string, string] => [f, f])];
  const dialog = (
    <ActionDialog
      open={state.open}
      onClose={() => setState(CLOSED)}
      name="move-file"
      title={"Move “" + state.name + "”"}
      description="Select the destination folder."
      buttons={
        <>
          <Button variant="outline" onClick={() => setState(CLOSED)}>
            Cancel
          </Button>
          <Button disabled={state.target === state.source} onClick={() => void handleMoveConfirm()}>
            <ArrowRightIcon />
            Move
          </Button>
        </>
      }
    >
      <div data-slot="move-targets" className="flex max-h-64 flex-col gap-1 overflow-y-auto">
        {choices.map(([folder, label]) => (
          <FolderChoice
            key={"f:" + folder}
            label={label}
            chosen={state.target === folder}
            current={state.source === folder}
            onChoose={() => choose(folder)}
          />
        ))}
      </div>
    </ActionDialog>
  );

  return { handleMoveRequest, dialog };
}
