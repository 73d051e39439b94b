import { FolderOpenIcon } from "lucide-react";

// Shown while files are dragged over the window, above the page and its
// dialogs; it takes no pointer input, so the drop reaches the window.
export function DropOverlay() {
  return (
    <div
      role="status"
      aria-label="Drop files to upload"
      data-slot="drop-overlay"
      className="pointer-events-none fixed inset-0 z-[60] flex flex-col items-center justify-center gap-3 border-2 border-dashed border-primary/30 bg-primary/5"
    >
      <FolderOpenIcon className="size-12 text-primary/60" />
      <p className="text-lg font-medium text-primary">Drop files to upload</p>
    </div>
  );
}
