import type { RefObject } from "react";
import { ArrowUpDownIcon, SearchIcon } from "lucide-react";

import { Button } from "@/components/ui/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { Input } from "@/components/ui/input";
import type { SortKey } from "@/lib/file-helpers";

const SORTS: ReadonlyArray<readonly [SortKey, string]> = [
  ["name", "Name"],
  ["date", "Date"],
  ["size", "Size"],
  ["status", "Status"],
];

// "⌘" where the web view runs on a Mac, "Ctrl+" everywhere else.
export function searchPlaceholder(userAgent: string): string {
  return "Search files... (" + (userAgent.includes("Mac") ? "⌘" : "Ctrl+") + "K)";
}

export interface SearchSortBarProps {
  searchQuery: string;
  onSearch: (query: string) => void;
  sortKey: SortKey;
  onSort: (key: SortKey) => void;
  searchRef: RefObject<HTMLInputElement | null>;
}

export function SearchSortBar({ searchQuery, onSearch, sortKey, onSort, searchRef }: SearchSortBarProps) {
  return (
    <div data-slot="search-sort-bar" className="flex items-center gap-2">
      <div data-tour="search" className="relative flex-1">
        <SearchIcon aria-hidden className="pointer-events-none absolute top-1/2 left-2.5 size-4 -translate-y-1/2 text-muted-foreground" />
        <Input
          ref={searchRef}
          type="text"
          aria-label="Search files"
          placeholder={searchPlaceholder(navigator.userAgent)}
          value={searchQuery}
          onChange={(e) => onSearch(e.target.value)}
          className="pl-8"
        />
      </div>
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button variant="outline" size="sm">
            <ArrowUpDownIcon />
            Sort
          </Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end">
          {SORTS.map(([key, label]) => (
            <DropdownMenuItem key={key} data-sort={key} onSelect={() => onSort(key)}>
              {label}
              {key === sortKey && <span className="ml-auto">•</span>}
            </DropdownMenuItem>
          ))}
        </DropdownMenuContent>
      </DropdownMenu>
    </div>
  );
}
