// Writing a text file that the member picked with the save dialog.
import { invoke } from "./transport";

// The file then holds exactly `contents` in UTF-8. Rejected with the shell's
// text on failure, "forbidden path: " + path for a path not picked by the
// member.
export async function writeTextFile(path: string, contents: string): Promise<void> {
  await invoke<null>("plugin:fs|write_text_file", { path, contents });
}
