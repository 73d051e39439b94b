// "Compliance": the audit-log export.
import { FileSpreadsheetIcon, Loader2Icon } from "lucide-react";

import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";

import { useAuditExport } from "./use-audit-export";

export function ComplianceSection({ isOpen }: { isOpen: { readonly current: boolean } }) {
  const { exporting, progress, handleExportAudit } = useAuditExport(isOpen);
  return (
    <section data-slot="compliance" className="grid gap-2 border-t pt-4">
      <h3 className="text-sm font-medium">Compliance</h3>
      <Card size="sm">
        <CardHeader>
          <CardTitle>Audit log export</CardTitle>
          <CardDescription>
            CSV of every check-in / check-out / force-unlock for every file in this workspace. Useful for compliance
            reviews.
          </CardDescription>
        </CardHeader>
        <CardContent>
          <Button variant="outline" size="sm" disabled={exporting} onClick={() => void handleExportAudit()}>
            {exporting ? <Loader2Icon className="animate-spin" /> : <FileSpreadsheetIcon />}
            {exporting && progress !== null ? `Exporting ${progress.done}/${progress.total}…` : "Export audit log"}
          </Button>
        </CardContent>
      </Card>
    </section>
  );
}
