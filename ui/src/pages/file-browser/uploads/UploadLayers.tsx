import { BatchProgress } from "@/components/BatchProgress";
import { DropOverlay } from "./DropOverlay";
import type { Uploads } from "./use-uploads";

// What the uploads add to the page's layout: the drop overlay while something
// is dragged over the window, and the batch dialog, kept for the page's life.
export function UploadLayers({ uploads }: { uploads: Uploads }) {
  return (
    <>
      {uploads.isDragOver && <DropOverlay />}
      <BatchProgress active={uploads.batchActive} onClose={uploads.closeBatch} gate={uploads.gate} />
    </>
  );
}
