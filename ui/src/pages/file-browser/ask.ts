// A yes/no question asked through the desktop shell and awaited. A question
// the shell could not show counts as "no": nothing goes ahead unconfirmed.
import { confirm } from "@/lib/shell";

export async function ask(message: string): Promise<boolean> {
  try {
    return await confirm(message, { kind: "warning" });
  } catch {
    return false;
  }
}
