import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";

import { ErrorBoundary } from "@/components/ErrorBoundary";
import { LoadingScreen } from "@/components/LoadingScreen";
import { TelemetryConsentDialog } from "@/components/TelemetryConsentDialog";
import { UpdateToast } from "@/components/UpdateToast";
import { Toaster } from "@/components/ui/toaster";
import { api, errorText, type ConnectionCheck, type SetupParams } from "@/lib/api";
import { loadConsent } from "@/lib/telemetry";
import {
  checkForUpdate,
  SNOOZE_KEY,
  UPDATE_CHECK_INTERVAL_MS,
  updateSnoozed,
  type Update,
} from "@/lib/updater";
import { BucketSetup } from "@/pages/BucketSetup";
import { FileBrowser } from "@/pages/FileBrowser";

export type Page = "loading" | "setup" | "browser";

// Connects the saved workspace. Resolves with the page to show (with what
// the connect measured of the storage) and, when a call was rejected, the
// core's text for the one-time toast.
async function autoConnect(): Promise<{ page: Page; check?: ConnectionCheck; error?: string }> {
  try {
    const saved = await api.loadSavedConfig();
    if (!saved) return { page: "setup" };
    const passphrase = await api.loadSavedPassphrase(saved.bucket);
    if (!passphrase) return { page: "setup" };
    const params: SetupParams = {
      endpoint: saved.endpoint,
      bucket: saved.bucket,
      access_key: saved.access_key,
      secret_key: saved.secret_key,
      region: saved.region,
      passphrase,
      display_name: saved.display_name,
      default_lock_type: saved.default_lock_type,
      default_ttl_hours: saved.default_ttl_hours,
      workspace_dir: saved.workspace_dir ?? null,
    };
    const check = await api.setupBucket(params);
    return { page: "browser", check };
  } catch (reason) {
    return { page: "setup", error: errorText(reason) };
  }
}

function storedSnooze(): string | null {
  try {
    return localStorage.getItem(SNOOZE_KEY);
  } catch {
    return null;
  }
}

export default function App() {
  const [page, setPage] = useState<Page>("loading");
  const [autoConnectError, setAutoConnectError] = useState<string | null>(null);
  const [availableUpdate, setAvailableUpdate] = useState<Update | null>(null);
  const [showTelemetryConsent, setShowTelemetryConsent] = useState(false);
  // A fresh error boundary and file browser each time the browser is entered.
  const [browserRun, setBrowserRun] = useState(0);
  // What the connect of the workspace shown measured of its storage.
  const [connectionCheck, setConnectionCheck] = useState<ConnectionCheck | null>(null);
  const started = useRef(false);

  const enterBrowser = useCallback((check: ConnectionCheck | null) => {
    setConnectionCheck(check);
    setBrowserRun((n) => n + 1);
    setPage("browser");
  }, []);
  const enterSetup = useCallback(() => setPage("setup"), []);

  // The update schedule: at once, then once a day; a round inside the
  // member's snooze is skipped, not postponed.
  useEffect(() => {
    const round = () => {
      if (updateSnoozed(Date.now(), storedSnooze())) return;
      void checkForUpdate().then((update) => {
        if (update) setAvailableUpdate(update);
      });
    };
    round();
    const timer = window.setInterval(round, UPDATE_CHECK_INTERVAL_MS);
    return () => window.clearInterval(timer);
  }, []);

  // The consent question and the automatic connection start once, side by
  // side with the schedule; none waits for another.
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    loadConsent().then(
      (state) => {
        if (state === "unset") setShowTelemetryConsent(true);
      },
      () => {
        // unknown consent: not asked this run
      },
    );
    void autoConnect().then(({ page: next, check, error }) => {
      if (error !== undefined) setAutoConnectError(error);
      if (next === "browser") enterBrowser(check ?? null);
      else setPage(next);
    });
  }, [enterBrowser]);

  // The toaster is not mounted on the loading screen, so the failure waits
  // for the set-up page and is shown there once.
  useEffect(() => {
    if (page === "setup" && autoConnectError !== null) {
      toast.error("Auto-connect failed: " + autoConnectError);
      setAutoConnectError(null);
    }
  }, [page, autoConnectError]);

  if (page === "loading")
    return (
      <div data-app-page="loading" className="contents">
        <LoadingScreen />
      </div>
    );

  return (
    <>
      <Toaster />
      {/* The marker names the page shown; it takes no part in the layout. */}
      <div data-app-page={page} className="contents">
        {page === "setup" ? (
          <BucketSetup onConnected={enterBrowser} />
        ) : (
          <ErrorBoundary key={browserRun} onReset={enterSetup}>
            <FileBrowser onDisconnect={enterSetup} connectionCheck={connectionCheck} />
          </ErrorBoundary>
        )}
      </div>
      {availableUpdate && <UpdateToast update={availableUpdate} onDismiss={() => setAvailableUpdate(null)} />}
      <TelemetryConsentDialog open={showTelemetryConsent} onDone={() => setShowTelemetryConsent(false)} />
    </>
  );
}
