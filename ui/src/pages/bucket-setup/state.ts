// The wizard's state and its one reducer. Every change the steps and the IO
// handlers make goes through `wizardReducer`, so the rules that tie values
// together (an edit of a storage value voids a passed test, a late test
// outcome counts only for the values it was run on) live in one place.
import type { ConnectionCheck, InviteConnection } from "@/lib/api";
import { MIN_ACCEPTED_SCORE, scorePassphrase } from "@/lib/passphrase";
import { findProvider, providerFromEndpoint, type ProviderId } from "@/lib/providers";

import { LOCAL_CHOICE } from "./LocalBucketChoice";
import { STEPS, type Step } from "./steps";

export interface StorageValues {
  endpoint: string;
  bucket: string;
  accessKey: string;
  secretKey: string;
  region: string;
}

// A preset, or the local test bucket ("This computer").
export type StorageChoice = ProviderId | typeof LOCAL_CHOICE;

// The breach result belongs to the passphrase it was asked for; a result for
// any other text is as good as pending.
export type BreachResult = { passphrase: string; count: number | null };

// Where the error box stands: beside the invite field for a failed invite,
// otherwise at the end of the step.
export type ErrorPlace = "invite" | "step";

export interface WizardState {
  step: Step;
  provider: StorageChoice | null;
  storage: StorageValues;
  // Counts the changes of the storage values: a test outcome counts only
  // while it is unchanged.
  storageEdits: number;
  showSecretKey: boolean;
  showPassphrase: boolean;
  passphrase: string;
  breach: BreachResult | null;
  displayName: string;
  workspaceDir: string;
  inviteCode: string;
  error: string | null;
  errorAt: ErrorPlace;
  loading: boolean;
  testingConnection: boolean;
  connectionTested: boolean;
  // What the passed test measured of the storage (null until one passed).
  connectionCheck: ConnectionCheck | null;
  // The storage values an applied invite filled in, as `storageEdits` then
  // stood: told until a value changes.
  appliedInvite: { edits: number } | null;
}

// The fields a step sets as typed, with nothing else following from them.
type PlainField = "passphrase" | "displayName" | "workspaceDir" | "inviteCode";

export type WizardAction =
  | { type: "set"; field: PlainField; value: string }
  | { type: "toggle"; field: "showSecretKey" | "showPassphrase" }
  | { type: "storage"; patch: Partial<StorageValues> }
  | { type: "pickProvider"; id: string }
  | { type: "pickLocal"; connection: InviteConnection }
  | { type: "inviteApplied"; connection: InviteConnection }
  | { type: "error"; text: string; at?: ErrorPlace }
  | { type: "clearError" }
  | { type: "testStarted" }
  | { type: "testPassed"; edits: number; check: ConnectionCheck }
  | { type: "testFailed"; edits: number; text: string }
  | { type: "testFinished" }
  | { type: "connectStarted" }
  | { type: "connectFinished" }
  | { type: "breach"; result: BreachResult }
  | { type: "next" }
  | { type: "back" };

export const INITIAL_STORAGE: StorageValues = { endpoint: "", bucket: "", accessKey: "", secretKey: "", region: "auto" };
const STORAGE_KEYS: readonly (keyof StorageValues)[] = ["endpoint", "bucket", "accessKey", "secretKey", "region"];

export const INITIAL_WIZARD: WizardState = {
  step: "storage",
  provider: null,
  storage: INITIAL_STORAGE,
  storageEdits: 0,
  showSecretKey: false,
  showPassphrase: false,
  passphrase: "",
  breach: null,
  displayName: "",
  workspaceDir: "",
  inviteCode: "",
  error: null,
  errorAt: "step",
  loading: false,
  testingConnection: false,
  connectionTested: false,
  connectionCheck: null,
  appliedInvite: null,
};

// The five storage values of a connection record (an invite's, the local bucket's).
export function storageOf(c: InviteConnection): StorageValues {
  return { endpoint: c.endpoint, bucket: c.bucket, accessKey: c.access_key, secretKey: c.secret_key, region: c.region };
}

// Every change of a storage value, by typing, a preset or an invite, voids a
// passed test and clears the error box. A "change" to the same value is none.
function changeStorage(state: WizardState, patch: Partial<StorageValues>): WizardState {
  const current = state.storage;
  const next = { ...current, ...patch };
  if (STORAGE_KEYS.every((k) => next[k] === current[k])) return state;
  const changed: WizardState = {
    ...state,
    storage: next,
    storageEdits: state.storageEdits + 1,
    connectionTested: false,
    connectionCheck: null,
    error: null,
  };
  // A pasted or typed endpoint picks the matching preset, but only while
  // none is chosen: afterwards the member's choice stands.
  if (next.endpoint !== current.endpoint && next.endpoint !== "" && state.provider === null) {
    changed.provider = providerFromEndpoint(next.endpoint);
  }
  return changed;
}

function moveTo(state: WizardState, index: number): WizardState {
  if (index < 0 || index >= STEPS.length) return state;
  return { ...state, step: STEPS[index], error: null };
}

export function wizardReducer(state: WizardState, action: WizardAction): WizardState {
  switch (action.type) {
    case "set":
      return state[action.field] === action.value ? state : { ...state, [action.field]: action.value };
    case "toggle":
      return { ...state, [action.field]: !state[action.field] };
    case "storage":
      return changeStorage(state, action.patch);
    case "pickProvider": {
      const preset = findProvider(action.id);
      if (!preset) return state;
      const patch: Partial<StorageValues> = {};
      if (preset.endpoint !== "") patch.endpoint = preset.endpoint;
      if (preset.region !== "") patch.region = preset.region;
      return changeStorage({ ...state, provider: preset.id }, patch);
    }
    // "This computer": the local bucket's connection, as the shell read it.
    case "pickLocal":
      return changeStorage({ ...state, provider: LOCAL_CHOICE }, storageOf(action.connection));
    case "inviteApplied": {
      const filled = changeStorage(state, storageOf(action.connection));
      return { ...filled, inviteCode: "", appliedInvite: { edits: filled.storageEdits } };
    }
    case "error":
      return { ...state, errorAt: action.at ?? "step", error: action.text };
    case "clearError":
      return state.error === null ? state : { ...state, error: null };
    case "testStarted":
      return { ...state, error: null, testingConnection: true };
    case "testPassed":
      return state.storageEdits === action.edits ? { ...state, connectionTested: true, connectionCheck: action.check } : state;
    // An outcome for values no longer in the fields says nothing about them.
    case "testFailed":
      return state.storageEdits === action.edits
        ? { ...state, connectionTested: false, errorAt: "step", error: action.text }
        : state;
    case "testFinished":
      return { ...state, testingConnection: false };
    case "connectStarted":
      return { ...state, error: null, loading: true };
    case "connectFinished":
      return { ...state, loading: false };
    case "breach":
      return { ...state, breach: action.result };
    case "next":
      return moveTo(state, STEPS.indexOf(state.step) + 1);
    case "back":
      return moveTo(state, STEPS.indexOf(state.step) - 1);
  }
}

// What the page draws from the state beyond the values themselves.
export interface WizardView {
  storageFieldsFilled: boolean;
  // Whether "Continue" (on the last step "Connect") may be pressed.
  canAdvance: boolean;
  // The breach count of the passphrase in the field; null while pending.
  breachCount: number | null;
  inviteReady: boolean;
}

export const INVITE_PREFIX = "tavi:";

export function wizardView(state: WizardState): WizardView {
  const { endpoint, bucket, accessKey, secretKey } = state.storage;
  const canAdvance =
    state.step === "storage"
      ? state.connectionTested
      : state.step === "security"
        ? scorePassphrase(state.passphrase).score >= MIN_ACCEPTED_SCORE
        : state.displayName.trim() !== "" && !state.loading;
  return {
    storageFieldsFilled: [endpoint, bucket, accessKey, secretKey].every((v) => v.trim() !== ""),
    canAdvance,
    breachCount: state.breach !== null && state.breach.passphrase === state.passphrase ? state.breach.count : null,
    inviteReady: state.inviteCode.trim().startsWith(INVITE_PREFIX),
  };
}
