// The About dialog, opened by the header's "About Tavilund" tile.
import { useState } from "react";

import { AboutDialog } from "@/components/AboutDialog";

export function useAbout() {
  const [open, setOpen] = useState(false);
  return {
    onAbout: () => setOpen(true),
    dialog: <AboutDialog open={open} onClose={() => setOpen(false)} />,
  };
}
