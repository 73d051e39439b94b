// What the page shows of its file list: the files of the current folder that
// match the search, in the chosen order; the files someone is editing; the
// number of files per folder. Each derived list is recomputed only when what
// it reads changes, and a search keystroke only filters an already sorted
// folder (a stable sort and a filter give the same rows in either order).
import { useEffect, useMemo, useState } from "react";

import type { FileInfo } from "@/lib/api";
import { sortFiles, type SortKey } from "@/lib/file-helpers";

const EDITED = new Set(["LockedByYou", "LockedByOther", "LockedExpired"]);

export interface SortedFolder {
  files: FileInfo[];
  // The lower-cased names, index for index, so a keystroke lower-cases none.
  lowered: string[];
}

export function sortedFolder(files: readonly FileInfo[], folder: string, key: SortKey): SortedFolder {
  const sorted = sortFiles(
    files.filter((f) => f.folder === folder),
    key,
  );
  return { files: sorted, lowered: sorted.map((f) => f.name.toLowerCase()) };
}

// A query that is only white space filters nothing; otherwise the query is
// matched as typed (a trailing space counts), ignoring letter case.
export function searchFilter(folder: SortedFolder, query: string): FileInfo[] {
  if (query.trim() === "") return folder.files;
  const q = query.toLowerCase();
  return folder.files.filter((_, i) => folder.lowered[i].includes(q));
}

export function editedFiles(files: readonly FileInfo[]): FileInfo[] {
  return files.filter((f) => EDITED.has(f.status));
}

export function countByFolder(files: readonly FileInfo[]): ReadonlyMap<string, number> {
  const counts = new Map<string, number>();
  for (const f of files) counts.set(f.folder, (counts.get(f.folder) ?? 0) + 1);
  return counts;
}

export interface ListView {
  currentFolder: string;
  setCurrentFolder: (folder: string) => void;
  searchQuery: string;
  setSearchQuery: (query: string) => void;
  sortKey: SortKey;
  setSortKey: (key: SortKey) => void;
  displayFiles: readonly FileInfo[];
  // Whether the current folder holds any file at all (before the search).
  folderHasFiles: boolean;
  activeEditors: readonly FileInfo[];
  folderCounts: ReadonlyMap<string, number>;
}

// `folders`: the folder bar's. A folder that leaves the bar (an empty one
// made in the page, at the next listing; one deleted) takes the view back to
// All Files: the view never stays in a folder the bar no longer shows.
export function useListView(files: readonly FileInfo[], folders: readonly string[]): ListView {
  const [chosenFolder, setCurrentFolder] = useState("");
  const currentFolder = chosenFolder === "" || folders.includes(chosenFolder) ? chosenFolder : "";
  useEffect(() => {
    if (currentFolder !== chosenFolder) setCurrentFolder("");
  }, [currentFolder, chosenFolder]);
  const [searchQuery, setSearchQuery] = useState("");
  const [sortKey, setSortKey] = useState<SortKey>("name");

  const folder = useMemo(() => sortedFolder(files, currentFolder, sortKey), [files, currentFolder, sortKey]);
  const displayFiles = useMemo(() => searchFilter(folder, searchQuery), [folder, searchQuery]);
  const activeEditors = useMemo(() => editedFiles(files), [files]);
  const folderCounts = useMemo(() => countByFolder(files), [files]);

  return {
    currentFolder,
    setCurrentFolder,
    searchQuery,
    setSearchQuery,
    sortKey,
    setSortKey,
    displayFiles,
    folderHasFiles: folder.files.length > 0,
    activeEditors,
    folderCounts,
  };
}
