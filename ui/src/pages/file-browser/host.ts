// The file browser hosts the workspace screens (lock actions, uploads,
// settings, maintenance, tray bridge, history, shortcuts, tour). A hosted
// screen plugs in like this:
//
//   1. Write it as a hook of its own folder under pages/file-browser/ that
//      takes the `PageHost` (what it may read and change of the page) and
//      hands back its handlers and its dialogs:
//        const history = useFileHistory(host);  // { handleShowHistory, dialog }
//   2. In FileBrowser.tsx, call the hook in the "hosted screens" block and
//      put its handlers into the page's slots below in place of the no-op
//      defaults: `rowActions` (the list, Enter on a row, Who's Editing),
//      `busyFileIds`, `header` (the header's buttons and the empty state's
//      upload and invite buttons), `folderActions` (the folder bar), and
//      its dialogs into the `dialogs` fragment that the page draws last.
//   3. A key of its own goes into the page's window key handler as one more
//      `KeyStep` before the list keys (see keys.ts); a step that handles a
//      key answers true and the later steps do not see it.
//   4. A screen imports no other screen (the lint says so). What two screens
//      share goes to components/ or lib/, or to a module of this folder's
//      top level (host.ts, ask.ts, keys.ts); where one screen needs another's
//      handler, the page passes it in, as it hands the history's to the lock
//      actions.
//
// Every slot has a default that does nothing, so a button whose screen is
// not wired yet is drawn and harmless.
import type { RefObject } from "react";

import type { FileRowActions } from "@/components/FileRow";
import type { ConnectionCheck, FileInfo } from "@/lib/api";

export interface PageHost {
  // The last successful listing, in the order received.
  files: readonly FileInfo[];
  // The folders of the last listing plus the ones created in the page since.
  folders: readonly string[];
  currentFolder: string;
  setCurrentFolder: (folder: string) => void;
  // Adds a folder created in the page (it lasts until the next listing).
  addFolder: (name: string) => void;
  // Takes a folder out of the list until a listing brings it back.
  removeFolder: (name: string) => void;
  // The rows of the Files tab as shown: current folder, search, sort.
  displayFiles: readonly FileInfo[];
  modifiedFileIds: ReadonlySet<string>;
  lastSyncedAt: Date | null;
  isSyncing: boolean;
  // The page's one reload routine; never rejects.
  refresh: () => Promise<void>;
  // Puts the keyboard focus into the search field; false when the page shows
  // none (an empty folder).
  focusSearch: () => boolean;
  // Whether the page is still open: handlers that finish after it closed
  // must change nothing.
  isOpen: RefObject<boolean>;
  // The page's own property: back to the set-up wizard.
  onDisconnect: () => void;
  // What the connect of this workspace measured of its storage.
  connectionCheck: ConnectionCheck | null;
  // Shows a change the core already made in the file's row at once.
  patchFile: (fileId: string, changes: Partial<FileInfo>) => void;
  // The member let go of the file's lock here (check-in, discard).
  noteReleased: (fileId: string) => void;
  // That letting go did not happen (the core refused it).
  forgetReleased: (fileId: string) => void;
}

// The header's buttons; the empty state reuses the upload and invite ones.
export interface HeaderActions {
  onAbout: () => void;
  onUploadFile: () => void;
  onUploadFolder: () => void;
  onBackupAll: () => void;
  onInvite: () => void;
  onSettings: () => void;
  onDisconnect: () => void;
}

export interface FolderActions {
  // "New" in the folder bar.
  onCreateFolder: () => void;
  // The cross on a folder's button.
  onDeleteFolder: (folder: string) => void;
}

const nothing = () => {};

export const NO_ROW_ACTIONS: FileRowActions = {
  onCheckout: nothing,
  onCheckin: nothing,
  onCancelCheckout: nothing,
  onForceUnlock: nothing,
  onDownloadCopy: nothing,
  onMove: nothing,
  onDelete: nothing,
  onShowHistory: nothing,
};

export const NO_HEADER_ACTIONS: HeaderActions = {
  onAbout: nothing,
  onUploadFile: nothing,
  onUploadFolder: nothing,
  onBackupAll: nothing,
  onInvite: nothing,
  onSettings: nothing,
  onDisconnect: nothing,
};

export const NO_FOLDER_ACTIONS: FolderActions = {
  onCreateFolder: nothing,
  onDeleteFolder: nothing,
};

export const NO_BUSY_FILES: ReadonlySet<string> = new Set();
