// "Legal": the product web site's two legal pages, opened in the browser.
import { ExternalLinkIcon, FileTextIcon } from "lucide-react";

import { Button } from "@/components/ui/button";
import { openUrl } from "@/lib/shell";

export const SITE_URL: string = __SITE_URL__;

const PAGES = [
  ["EULA", "/eula"],
  ["Privacy", "/privacy"],
] as const;

export function LegalSection() {
  return (
    <section data-slot="legal" className="grid gap-2 border-t pt-4">
      <h3 className="text-sm font-medium">Legal</h3>
      <div className="flex gap-2">
        {PAGES.map(([label, path]) => (
          <Button
            key={path}
            variant="outline"
            size="sm"
            onClick={() => {
              openUrl(SITE_URL + path).catch((reason: unknown) => console.error("[tavilund] open link failed:", reason));
            }}
          >
            <FileTextIcon />
            {label}
            <ExternalLinkIcon aria-hidden className="opacity-60" />
          </Button>
        ))}
      </div>
    </section>
  );
}
