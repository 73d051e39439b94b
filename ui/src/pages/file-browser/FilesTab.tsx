import type { RefObject } from "react";
import { Loader2Icon } from "lucide-react";

import type { FileRowActions } from "@/components/FileRow";
import { VirtualFileList } from "@/components/VirtualFileList";
import type { FileInfo } from "@/lib/api";
import type { SortKey } from "@/lib/file-helpers";

import { EmptyState } from "./EmptyState";
import type { HeaderActions } from "./host";
import { SearchSortBar } from "./SearchSortBar";

export interface FilesTabProps {
  isFirstLoad: boolean;
  workspaceEmpty: boolean;
  folderHasFiles: boolean;
  currentFolder: string;
  displayFiles: readonly FileInfo[];
  searchQuery: string;
  onSearch: (query: string) => void;
  sortKey: SortKey;
  onSort: (key: SortKey) => void;
  searchRef: RefObject<HTMLInputElement | null>;
  busyFileIds: ReadonlySet<string>;
  modifiedFileIds: ReadonlySet<string>;
  focusedIndex: number | null;
  rowActions: FileRowActions;
  emptyActions: Pick<HeaderActions, "onUploadFile" | "onUploadFolder" | "onInvite">;
}

// The first case that applies: the spinner until a listing arrived, the empty
// state of a folder without files (and no search), else search, sort and list.
export function FilesTab(p: FilesTabProps) {
  if (p.isFirstLoad) {
    return (
      <div data-slot="files-loading" className="flex justify-center py-16">
        <Loader2Icon aria-label="Loading files" className="size-6 animate-spin text-muted-foreground" />
      </div>
    );
  }
  if (!p.folderHasFiles && p.searchQuery === "") {
    return <EmptyState currentFolder={p.currentFolder} workspaceEmpty={p.workspaceEmpty} actions={p.emptyActions} />;
  }
  const trimmed = p.searchQuery.trim();
  return (
    <div className="flex flex-col gap-3">
      <SearchSortBar
        searchQuery={p.searchQuery}
        onSearch={p.onSearch}
        sortKey={p.sortKey}
        onSort={p.onSort}
        searchRef={p.searchRef}
      />
      {p.displayFiles.length === 0 ? (
        <p data-slot="no-match" className="py-8 text-center text-sm text-muted-foreground">
          {`No files match "${p.searchQuery}"`}
        </p>
      ) : (
        <VirtualFileList
          files={p.displayFiles}
          busyFileIds={p.busyFileIds}
          modifiedFileIds={p.modifiedFileIds}
          actions={p.rowActions}
          searchQuery={trimmed === "" ? null : trimmed}
          focusedIndex={p.focusedIndex}
        />
      )}
    </div>
  );
}
