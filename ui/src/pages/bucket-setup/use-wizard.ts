// The wizard's state and IO: one reducer, and the handlers that talk to the
// core and the shell. Handlers that finish after an await read the latest
// state, not the render they started in: `dispatch` runs the reducer at once
// on the latest state and keeps it, and React draws it.
//
// Values are sent exactly as typed (the core trims nothing either), except the
// invite code, which is trimmed.
import { useCallback, useEffect, useRef, useState } from "react";

import { api, errorText, type ConnectionCheck, type SetupParams } from "@/lib/api";
import { checkPassphraseBreached } from "@/lib/hibp";
import { DEFAULT_LOCK_TYPE } from "@/lib/lock-type";
import { openDialog, openUrl } from "@/lib/shell";

import type { WizardHost } from "./host";
import { INITIAL_WIZARD, wizardReducer, wizardView, type ErrorPlace, type WizardAction } from "./state";
import { friendlyTestError } from "./test-errors";

// How long the passphrase must stay unchanged before it is looked up.
export const BREACH_CHECK_DELAY_MS = 600;
// The first lock duration; the settings dialog changes it later.
const DEFAULT_TTL_HOURS = 2;

export function useWizard(onConnected: (check: ConnectionCheck) => void): WizardHost {
  const [state, setState] = useState(INITIAL_WIZARD);
  const latest = useRef(state);
  const dispatch = useCallback((action: WizardAction) => {
    const next = wizardReducer(latest.current, action);
    if (next === latest.current) return;
    latest.current = next;
    setState(next);
  }, []);

  const showError = (text: string, at: ErrorPlace = "step") => dispatch({ type: "error", text, at });

  const openSignup = (url: string) => {
    openUrl(url).catch((reason: unknown) => showError(errorText(reason)));
  };

  const applyInvite = async () => {
    dispatch({ type: "clearError" });
    try {
      const connection = await api.parseInvite(latest.current.inviteCode.trim());
      dispatch({ type: "inviteApplied", connection });
    } catch (reason) {
      showError(errorText(reason), "invite");
    }
  };

  const testConnection = async () => {
    dispatch({ type: "testStarted" });
    const { storage: tested, storageEdits: edits } = latest.current;
    try {
      const check = await api.testConnection({
        endpoint: tested.endpoint,
        bucket: tested.bucket,
        access_key: tested.accessKey,
        secret_key: tested.secretKey,
        region: tested.region,
      });
      dispatch({ type: "testPassed", edits, check });
    } catch (reason) {
      dispatch({ type: "testFailed", edits, text: friendlyTestError(reason) });
    } finally {
      dispatch({ type: "testFinished" });
    }
  };

  const browseWorkspace = async () => {
    try {
      const chosen = await openDialog({ directory: true, title: "Choose workspace folder" });
      if (chosen) dispatch({ type: "set", field: "workspaceDir", value: chosen });
    } catch (reason) {
      showError(errorText(reason));
    }
  };

  const connect = async () => {
    dispatch({ type: "connectStarted" });
    const { storage: s, passphrase, displayName, workspaceDir } = latest.current;
    const params: SetupParams = {
      endpoint: s.endpoint,
      bucket: s.bucket,
      access_key: s.accessKey,
      secret_key: s.secretKey,
      region: s.region,
      passphrase,
      display_name: displayName,
      default_lock_type: DEFAULT_LOCK_TYPE,
      default_ttl_hours: DEFAULT_TTL_HOURS,
    };
    if (workspaceDir !== "") params.workspace_dir = workspaceDir;
    try {
      onConnected(await api.setupBucket(params));
    } catch (reason) {
      showError(errorText(reason));
    } finally {
      dispatch({ type: "connectFinished" });
    }
  };

  useBreachCheck(state.passphrase, dispatch);

  return {
    state,
    view: wizardView(state),
    dispatch,
    showError,
    openSignup,
    applyInvite,
    testConnection,
    browseWorkspace,
    connect,
  };
}

// The breach look-up waits for the passphrase to settle; a look-up already
// sent runs on, and its answer is dropped unless the passphrase is still the
// one it was asked for.
function useBreachCheck(passphrase: string, dispatch: (action: WizardAction) => void): void {
  useEffect(() => {
    if (passphrase === "") return;
    let current = true;
    const timer = window.setTimeout(() => {
      void checkPassphraseBreached(passphrase).then((count) => {
        if (current) dispatch({ type: "breach", result: { passphrase, count } });
      });
    }, BREACH_CHECK_DELAY_MS);
    return () => {
      current = false;
      window.clearTimeout(timer);
    };
  }, [passphrase, dispatch]);
}
