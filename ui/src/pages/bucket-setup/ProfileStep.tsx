// The profile step: the member's display name and the local workspace folder.
import { FolderOpen } from "lucide-react";

import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { submitOnEnter } from "@/lib/enter-key";

import { FieldHint, NO_ASSIST } from "./fields";
import type { WizardHost } from "./host";

export function ProfileStep({ host }: { host: WizardHost }) {
  const { state, dispatch } = host;
  return (
    <>
      <div className="grid gap-1.5">
        <Label htmlFor="display-name">Your name</Label>
        <Input
          id="display-name"
          value={state.displayName}
          placeholder="Alex Morgan"
          onChange={(e) => dispatch({ type: "set", field: "displayName", value: e.target.value })}
          onKeyDown={submitOnEnter(() => host.view.canAdvance && void host.connect())}
          {...NO_ASSIST}
        />
        <FieldHint>Shown to teammates when you check out a file for editing.</FieldHint>
      </div>
      <div className="grid gap-1.5">
        <Label htmlFor="workspace-dir">Workspace folder</Label>
        <FieldHint>Files you check out will be saved here for editing. Defaults to ~/.tavilund</FieldHint>
        <div className="flex gap-2">
          <Input id="workspace-dir" value={state.workspaceDir} readOnly placeholder="~/.tavilund" {...NO_ASSIST} />
          <Button variant="outline" size="sm" onClick={() => void host.browseWorkspace()}>
            <FolderOpen aria-hidden />
            Browse
          </Button>
        </div>
      </div>
    </>
  );
}
