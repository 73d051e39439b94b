// Where the member's working copies lie: the configured workspace folder, or
// the folder that a checkout's answer showed (the default one has no path
// the page could know otherwise). A copy's path is that folder joined with
// the file's name, as the core lays it out.
import { api } from "@/lib/api";

const DEFAULT_DIR_TEXT = "~/.tavilund";

let learned: string | null = null;

function separator(dir: string): string {
  return dir.includes("\\") && !dir.includes("/") ? "\\" : "/";
}

// Notes the folder of a checkout's answer: the path less the file's name.
export function noteCopyPath(path: string, name: string): void {
  for (const sep of ["/", "\\"]) {
    if (path.endsWith(sep + name)) {
      learned = path.slice(0, path.length - name.length - 1);
      return;
    }
  }
}

// The copy's path, and whether it is a real one (one the file manager can
// show) rather than the default folder's short form.
export async function copyPath(name: string): Promise<{ path: string; real: boolean }> {
  let dir: string | null = null;
  try {
    const config = await api.getCurrentConfig();
    if (config?.workspace_dir) dir = config.workspace_dir;
  } catch {
    // the folder learned from a checkout, if any
  }
  dir ??= learned;
  if (dir === null) return { path: DEFAULT_DIR_TEXT + "/" + name, real: false };
  const sep = separator(dir);
  return { path: (dir.endsWith(sep) ? dir : dir + sep) + name, real: true };
}
