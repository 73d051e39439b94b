// Moving one file into another folder of the page's folder list. The folders
// are a group of radios: Tab reaches the chosen one, the arrows, Home and
// End choose another, Enter on a chosen folder other than the file's own
// moves the file.
import { useCallback, useState, type KeyboardEvent } from "react";
import { ArrowRightIcon } from "lucide-react";
import { toast } from "sonner";

import { failureText, withName } from "@/components/ToastText";
import { ActionDialog } from "@/components/ActionDialog";
import { Button } from "@/components/ui/button";
import { api } from "@/lib/api";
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

// One folder of the choice: a radio of the group, reached with Tab when
// chosen and with the arrows from the one chosen.
function FolderChoice({
  label,
  chosen,
  current,
  onChoose,
  onKeyDown,
}: {
  label: string;
  chosen: boolean;
  current: boolean;
  onChoose: () => void;
  onKeyDown: (event: KeyboardEvent<HTMLButtonElement>) => void;
}) {
  return (
    <Button
      role="radio"
      variant={chosen ? "default" : "ghost"}
      aria-checked={chosen}
      tabIndex={chosen ? 0 : -1}
      onClick={onChoose}
      onKeyDown={onKeyDown}
      className={cn("h-auto min-h-8 justify-start py-1.5 text-left whitespace-normal", chosen && "ring-2 ring-primary/40")}
    >
      <span className="min-w-0 [overflow-wrap:anywhere]">{label}</span>
      {current && <span className="shrink-0 text-xs font-normal">(current)</span>}
    </Button>
  );
}

// The choice a key moves to among `count` choices from `index`, or null for
// a key that moves none.
export function movedChoice(key: string, index: number, count: number): number | null {
  switch (key) {
    case "ArrowDown":
    case "ArrowRight":
      return Math.min(index + 1, count - 1);
    case "ArrowUp":
    case "ArrowLeft":
      return Math.max(index - 1, 0);
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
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
    const sign = runningSign(withName("Moving " + name + "…", name));
    try {
      await api.moveFile(fileId, target);
      toast.success("File moved", sign.outcome());
      reload(ctx);
    } catch (reason) {
      toast.error(failureText(reason), sign.outcome());
    }
  };

  const choose = (target: string) => setState((s) => ({ ...s, target }));
  const choices: [string, string][] = [["", "All Files (root)"], ...ctx.host.current.folders.map((f): [string, string] => [f, f])];
  const canMove = state.target !== state.source;
  // The arrows, Home and End move the choice (and the focus with it); Enter
  // on the chosen folder moves the file there.
  const onChoiceKey = (index: number) => (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    if (event.key === "Enter") {
      event.preventDefault();
      if (choices[index][0] === state.target && canMove) void handleMoveConfirm();
      else choose(choices[index][0]);
      return;
    }
    const next = movedChoice(event.key, index, choices.length);
    if (next === null) return;
    event.preventDefault();
    choose(choices[next][0]);
    const group = event.currentTarget.parentElement;
    group?.querySelectorAll<HTMLButtonElement>('[role="radio"]')[next]?.focus();
  };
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
          <Button disabled={!canMove} onClick={() => void handleMoveConfirm()}>
            <ArrowRightIcon />
            Move
          </Button>
        </>
      }
    >
      <div
        data-slot="move-targets"
        role="radiogroup"
        aria-label="Destination folder"
        className="flex max-h-64 flex-col gap-1 overflow-y-auto"
      >
        {choices.map(([folder, label], index) => (
          <FolderChoice
            key={"f:" + folder}
            label={label}
            chosen={state.target === folder}
            current={state.source === folder}
            onChoose={() => choose(folder)}
            onKeyDown={onChoiceKey(index)}
          />
        ))}
      </div>
    </ActionDialog>
  );

  return { handleMoveRequest, dialog };
}
