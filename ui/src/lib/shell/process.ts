// Process control.
import { invoke } from "./transport";

// Ends and restarts the program; the promise normally never settles.
export async function relaunch(): Promise<void> {
  await invoke<null>("plugin:process|restart");
}
