// The Settings dialog's "Storage maintenance" group.
import { Button } from "@/components/ui/button";

export interface StorageMaintenanceProps {
  onGarbageCollect: () => void;
  onReleaseStaleLocks: () => void;
}

export function StorageMaintenance({ onGarbageCollect, onReleaseStaleLocks }: StorageMaintenanceProps) {
  return (
    <section data-slot="storage-maintenance" className="grid gap-2 border-t pt-4">
      <h3 className="text-sm font-medium">Storage maintenance</h3>
      <div className="flex gap-2">
        <Button variant="outline" size="sm" onClick={onGarbageCollect}>
          Clean up orphaned blobs
        </Button>
        <Button variant="outline" size="sm" onClick={onReleaseStaleLocks}>
          Release stale locks
        </Button>
      </div>
      <p className="text-xs text-muted-foreground">
        Orphan-blob cleanup removes encrypted files no longer referenced. Stale-lock cleanup releases locks older than 30
        days (Indefinite) or 24h past expiry (Timed).
      </p>
    </section>
  );
}
