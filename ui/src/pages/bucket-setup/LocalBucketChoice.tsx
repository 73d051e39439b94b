// The storage step's "This computer" choice: the local test bucket of
// scripts/local-bucket. It stands only while the shell reports that bucket
// answering (asked at once and every LOCAL_BUCKET_POLL_MS); picking it asks the
// shell for the connection, keys included, and hands it to the page, which
// fills the storage fields with it (they stay editable and are tested like
// any other store's).
import { useEffect, useState } from "react";
import { Laptop } from "lucide-react";

import { START_FOCUS } from "@/components/TelemetryConsentDialog";
import { errorText } from "@/lib/api";
import { localBucketConnection, localBucketStatus, type LocalBucketConnection } from "@/lib/shell/local-bucket";
import { cn } from "@/lib/utils";

import { FOCUS_RING } from "./fields";

// The page's provider selection while this choice is picked.
export const LOCAL_CHOICE = "local";
export const LOCAL_BUCKET_POLL_MS = 5000;
export const LOCAL_BUCKET_GONE = "The local bucket on this computer no longer answers.";

export function LocalBucketChoice({
  selected,
  onPick,
  onError,
}: {
  selected: boolean;
  onPick: (connection: LocalBucketConnection) => void;
  onError: (text: string) => void;
}) {
  const [answers, setAnswers] = useState(false);

  useEffect(() => {
    let live = true;
    const ask = () => {
      localBucketStatus().then(
        (bucket) => live && setAnswers(bucket !== null),
        () => live && setAnswers(false),
      );
    };
    ask();
    const timer = window.setInterval(ask, LOCAL_BUCKET_POLL_MS);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, []);

  const pick = async () => {
    try {
      const connection = await localBucketConnection();
      if (connection === null) {
        setAnswers(false);
        onError(LOCAL_BUCKET_GONE);
        return;
      }
      onPick(connection);
    } catch (reason) {
      onError(errorText(reason));
    }
  };

  if (!answers) return null;
  return (
    <div
      data-provider={LOCAL_CHOICE}
      data-selected={selected}
      className={cn(
        "col-span-2 rounded-lg border transition-colors",
        selected ? "border-primary bg-primary/5" : "border-border hover:border-primary",
      )}
    >
      <button
        type="button"
        {...{ [START_FOCUS]: "" }}
        onClick={() => void pick()}
        aria-pressed={selected}
        className={cn("flex w-full items-start gap-3 rounded-lg p-3 text-left", FOCUS_RING)}
      >
        <Laptop className="mt-0.5 size-4 shrink-0 text-muted-foreground" aria-hidden />
        <span className="flex flex-col gap-0.5">
          <span className="text-sm font-medium">This computer</span>
          <span className="text-xs text-muted-foreground">
            A local test bucket on this machine — for trying Tavilund; your team needs shared storage.
          </span>
        </span>
      </button>
    </div>
  );
}
