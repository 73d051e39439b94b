// A question asked through the desktop shell and awaited, its buttons
// naming the action (`action`, "Discard" say) and "Cancel". A question the
// shell could not show counts as "no": nothing goes ahead unconfirmed.
import { confirm } from "@/lib/shell";

export async function ask(message: string, action: string): Promise<boolean> {
  try {
    return await confirm(message, { kind: "warning", okLabel: action, cancelLabel: "Cancel" });
  } catch {
    return false;
  }
}
