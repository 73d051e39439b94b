// Whether the local copy of a checked-out file differs from what was checked
// out, asked of the core at the moment a decision rests on it (never the
// page's set from the last refresh, which may be a minute old). A check that
// fails counts as modified: the member is asked rather than edits lost.
import { api } from "@/lib/api";

export async function copyModified(fileId: string): Promise<boolean> {
  try {
    return (await api.checkModifiedFiles([fileId])).includes(fileId);
  } catch {
    return true;
  }
}
