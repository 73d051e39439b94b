// Opening an address in the system's browser or mail program. The shell only
// opens http:, https:, mailto: and tel: addresses.
import { invoke } from "./transport";

export async function openUrl(url: string): Promise<void> {
  await invoke<null>("plugin:shell|open", { path: url });
}
