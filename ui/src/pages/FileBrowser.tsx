// The file browser's page. Its list and actions arrive in a later change;
// until then the page only marks its place so the page machine around it is
// complete.
import { UploadLayers } from "./file-browser/uploads/UploadLayers";
import { useUploads } from "./file-browser/uploads/use-uploads";

export interface FileBrowserProps {
  onDisconnect: () => void;
}

const noop = () => {};

export function FileBrowser(_props: FileBrowserProps) {
  const uploads = useUploads({ currentFolder: "", refresh: noop });
  return (
    <main data-page="browser" className="flex h-screen items-center justify-center">
      <h1 className="text-lg font-semibold">Files</h1>
      <UploadLayers uploads={uploads} />
    </main>
  );
}
