// The file browser: the page a member works in while a workspace is
// connected. It holds the page's picture of the workspace (use-file-list),
// what the Files tab shows of it (list-view), the keyboard focus in the list
// and the layout; the workspace screens plug in through the page host
// (file-browser/host.ts).
import { useCallback, useRef, type ReactNode } from "react";

import type { FileRowActions } from "@/components/FileRow";
import { Badge } from "@/components/ui/badge";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "@/components/ui/tabs";
import type { ConnectionCheck } from "@/lib/api";

import { FilesTab } from "./file-browser/FilesTab";
import { FolderBar } from "./file-browser/FolderBar";
import { Header } from "./file-browser/Header";
import { NO_HEADER_ACTIONS, type FolderActions, type HeaderActions, type PageHost } from "./file-browser/host";
import { useFileHistory } from "./file-browser/history/use-file-history";
import {
  listKeysStep,
  selectAllStep,
  useFocusedIndex,
  useListFocusFollowsKeyboard,
  useWindowKeys,
  type KeyStep,
} from "./file-browser/keys";
import { useListView } from "./file-browser/list-view";
import { useLockActions } from "./file-browser/locks/use-lock-actions";
import { useMaintenanceScreen } from "./file-browser/maintenance/use-maintenance-screen";
import { OFFLINE_AFTER_FAILURES, OfflineBanner } from "./file-browser/OfflineBanner";
import { useAbout } from "./file-browser/use-about";
import { useFileList } from "./file-browser/use-file-list";
import { useSettings } from "./file-browser/settings/use-settings";
import { useShortcuts } from "./file-browser/shortcuts/use-shortcuts";
import { OnboardingTour } from "./file-browser/tour/OnboardingTour";
import { useTrayBridge } from "./file-browser/tray/use-tray-bridge";
import { UploadLayers } from "./file-browser/uploads/UploadLayers";
import { useUploads } from "./file-browser/uploads/use-uploads";
import { WhosEditing } from "./file-browser/WhosEditing";

export interface FileBrowserProps {
  onDisconnect: () => void;
  // What the connect of this workspace measured of its storage.
  connectionCheck: ConnectionCheck | null;
}

export function FileBrowser({ onDisconnect, connectionCheck }: FileBrowserProps) {
  const list = useFileList();
  const view = useListView(list.files, list.folders);
  const searchRef = useRef<HTMLInputElement>(null);
  const [focusedIndex, setFocusedIndex] = useFocusedIndex(view.displayFiles.length);
  useListFocusFollowsKeyboard(focusedIndex, setFocusedIndex);

  // The search text already there is selected, so typing replaces it.
  const focusSearch = useCallback(() => {
    const field = searchRef.current;
    if (!field) return false;
    field.focus();
    field.select();
    return true;
  }, []);

  // The arrows move the keyboard focus into the list with the list focus.
  const focusList = useCallback(() => {
    const list = document.querySelector<HTMLElement>('[data-slot="file-list"]');
    if (list && !list.contains(document.activeElement)) list.focus({ preventScroll: true });
  }, []);

  // What the hosted screens read and change of the page.
  const host: PageHost = {
    files: list.files,
    folders: list.folders,
    currentFolder: view.currentFolder,
    setCurrentFolder: view.setCurrentFolder,
    addFolder: list.addFolder,
    removeFolder: list.removeFolder,
    displayFiles: view.displayFiles,
    modifiedFileIds: list.modifiedFileIds,
    lastSyncedAt: list.lastSyncedAt,
    isSyncing: list.isSyncing,
    refresh: list.refresh,
    focusSearch,
    isOpen: list.isOpen,
    onDisconnect,
    connectionCheck,
    patchFile: list.patchFile,
    noteReleased: list.noteReleased,
    forgetReleased: list.forgetReleased,
  };

  // Hosted screens: each takes `host` and fills the slots below with its
  // handlers and dialogs. Until a screen is wired, its slot does nothing.
  const uploads = useUploads(host);
  const about = useAbout();
  const settings = useSettings(host);
  const maintenance = useMaintenanceScreen(host);
  const shortcuts = useShortcuts({
    focusSearch,
    refresh: list.refresh,
    handleUpload: uploads.handleUpload,
    handleOpenSettings: settings.handleOpenSettings,
  });
  const history = useFileHistory(host);
  const locks = useLockActions(host, history.handleShowHistory);
  const rowActions: FileRowActions = locks.rowActions;
  const busyFileIds: ReadonlySet<string> = locks.busyFileIds;
  const header: HeaderActions = {
    ...NO_HEADER_ACTIONS,
    onAbout: about.onAbout,
    onUploadFile: uploads.handleUpload,
    onUploadFolder: uploads.handleUploadFolder,
    onSettings: () => void settings.handleOpenSettings(),
    ...maintenance.header,
  };
  const folderActions: FolderActions = locks.folderActions;
  const keySteps: KeyStep[] = [...shortcuts.keySteps];
  const dialogs: ReactNode = (
    <>
      {about.dialog}
      {locks.dialogs}
      {history.dialog}
      {settings.renderDialog(maintenance.settingsSections)}
      {maintenance.dialogs}
      {shortcuts.dialog}
      <OnboardingTour ready={list.lastSyncedAt !== null} workspaceHasFiles={list.files.length > 0} />
      <UploadLayers uploads={uploads} />
    </>
  );
  useTrayBridge({ files: list.files, handleCheckin: rowActions.onCheckin, refresh: list.refresh });

  useWindowKeys([
    selectAllStep,
    ...keySteps,
    listKeysStep({
      displayFiles: view.displayFiles,
      focusedIndex,
      setFocusedIndex,
      searchQuery: view.searchQuery,
      setSearchQuery: view.setSearchQuery,
      searchRef,
      actions: rowActions,
      focusList,
    }),
  ]);

  const refresh = () => void list.refresh();
  return (
    <main data-page="browser" className="mx-auto flex w-full max-w-6xl flex-col gap-4 p-4">
      <Header
        actions={header}
        backupRunning={maintenance.backupRunning}
        onRefresh={refresh}
        isSyncing={list.isSyncing}
        lastSyncedAt={list.lastSyncedAt}
        syncFailed={list.syncFailed}
      />
      {list.syncFailCount >= OFFLINE_AFTER_FAILURES && <OfflineBanner isSyncing={list.isSyncing} onRetry={refresh} />}
      <FolderBar
        folders={list.folders}
        totalFiles={list.files.length}
        currentFolder={view.currentFolder}
        counts={view.folderCounts}
        onSelect={view.setCurrentFolder}
        actions={folderActions}
      />
      <Tabs defaultValue="files">
        <TabsList>
          <TabsTrigger value="files">
            Files
            {list.files.length > 0 && <Badge variant="secondary">{list.files.length}</Badge>}
          </TabsTrigger>
          <TabsTrigger value="editors">
            Who's Editing
            {view.activeEditors.length > 0 && <Badge variant="secondary">{view.activeEditors.length}</Badge>}
          </TabsTrigger>
        </TabsList>
        <TabsContent value="files">
          <FilesTab
            isFirstLoad={list.isFirstLoad}
            workspaceEmpty={list.files.length === 0}
            folderHasFiles={view.folderHasFiles}
            currentFolder={view.currentFolder}
            displayFiles={view.displayFiles}
            searchQuery={view.searchQuery}
            onSearch={view.setSearchQuery}
            sortKey={view.sortKey}
            onSort={view.setSortKey}
            searchRef={searchRef}
            busyFileIds={busyFileIds}
            modifiedFileIds={list.modifiedFileIds}
            focusedIndex={focusedIndex}
            rowActions={rowActions}
            emptyActions={header}
          />
        </TabsContent>
        <TabsContent value="editors">
          <WhosEditing editors={view.activeEditors} busyFileIds={busyFileIds} actions={rowActions} />
        </TabsContent>
      </Tabs>
      {dialogs}
    </main>
  );
}
