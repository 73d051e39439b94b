// What a file row shows of a file besides its name: the size text and the
// type icon with its colours.
import type { LucideIcon } from "lucide-react";
import {
  FileArchiveIcon,
  FileAudioIcon,
  FileCodeIcon,
  FileIcon,
  FileImageIcon,
  FileSpreadsheetIcon,
  FileTextIcon,
  FileVideoIcon,
} from "lucide-react";

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

// Binary multiples with one decimal. The quotients are exact binary fractions,
// so toFixed's tie rule takes halves upward (1,280 bytes are 1.3 KB). The
// decimal is fixed after the unit is chosen, so 1,048,575 bytes read 1024.0 KB.
export function formatSize(bytes: number): string {
  if (bytes < KB) return `${bytes} B`;
  if (bytes < MB) return `${(bytes / KB).toFixed(1)} KB`;
  if (bytes < GB) return `${(bytes / MB).toFixed(1)} MB`;
  return `${(bytes / GB).toFixed(1)} GB`;
}

export type FileKind =
  | "spreadsheet"
  | "image"
  | "video"
  | "audio"
  | "archive"
  | "pdf"
  | "document"
  | "code"
  | "other";

export interface FileIconInfo {
  kind: FileKind;
  Icon: LucideIcon;
  // Classes of the icon and of the 28 px tile behind it.
  icon: string;
  tile: string;
}

const GROUPS: ReadonlyArray<readonly [FileKind, readonly string[], LucideIcon, string, string]> = [
  ["spreadsheet", ["xlsx", "xls", "csv", "ods"], FileSpreadsheetIcon, "text-emerald-600 dark:text-emerald-400", "bg-emerald-50 dark:bg-emerald-950"],
  ["image", ["jpg", "jpeg", "png", "gif", "svg", "webp", "bmp", "tiff", "dicom", "heic"], FileImageIcon, "text-pink-600 dark:text-pink-400", "bg-pink-50 dark:bg-pink-950"],
  ["video", ["mp4", "mov", "avi", "mkv", "webm", "wmv"], FileVideoIcon, "text-purple-600 dark:text-purple-400", "bg-purple-50 dark:bg-purple-950"],
  ["audio", ["mp3", "wav", "flac", "aac", "ogg", "m4a"], FileAudioIcon, "text-orange-600 dark:text-orange-400", "bg-orange-50 dark:bg-orange-950"],
  ["archive", ["zip", "tar", "gz", "rar", "7z", "bz2"], FileArchiveIcon, "text-amber-600 dark:text-amber-400", "bg-amber-50 dark:bg-amber-950"],
  ["pdf", ["pdf"], FileTextIcon, "text-red-600 dark:text-red-400", "bg-red-50 dark:bg-red-950"],
  ["document", ["doc", "docx", "txt", "rtf", "md", "odt"], FileTextIcon, "text-blue-600 dark:text-blue-400", "bg-blue-50 dark:bg-blue-950"],
  ["code", ["js", "ts", "py", "rs", "go", "java", "c", "cpp", "h", "jsx", "tsx", "json", "yaml", "yml", "xml", "html", "css"], FileCodeIcon, "text-cyan-600 dark:text-cyan-400", "bg-cyan-50 dark:bg-cyan-950"],
];

const BY_EXTENSION = new Map<string, FileIconInfo>(
  GROUPS.flatMap(([kind, extensions, Icon, icon, tile]) =>
    extensions.map((ext) => [ext, { kind, Icon, icon, tile }] as const),
  ),
);

const OTHER: FileIconInfo = {
  kind: "other",
  Icon: FileIcon,
  icon: "text-muted-foreground",
  tile: "bg-gray-100 dark:bg-gray-800",
};

// The extension is what follows the last "."; a name without one is its own
// extension ("csv" is a spreadsheet, "Makefile" is not anything).
export function fileIcon(name: string): FileIconInfo {
  const ext = name.slice(name.lastIndexOf(".") + 1).toLowerCase();
  return BY_EXTENSION.get(ext) ?? OTHER;
}
