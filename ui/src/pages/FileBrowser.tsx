// The file browser's page. Its list and actions arrive in a later change;
// until then the page only marks its place so the page machine around it is
// complete.
export interface FileBrowserProps {
  onDisconnect: () => void;
}

export function FileBrowser(_props: FileBrowserProps) {
  return (
    <main data-page="browser" className="flex h-screen items-center justify-center">
      <h1 className="text-lg font-semibold">Files</h1>
    </main>
  );
}
