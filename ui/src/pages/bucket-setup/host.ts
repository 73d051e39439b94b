// What a step of the wizard may read and change. The page owns the state
// (use-wizard.ts); each step is a component that takes the `WizardHost` and
// draws its fields from `state`, changes them through `dispatch` and starts
// the page's IO through the handlers here:
//
//   <StorageStep host={host} />   // presets, invite, storage fields, test outcome
//   <SecurityStep host={host} />  // passphrase, strength, breach warning
//   <ProfileStep host={host} />   // display name, workspace folder
//
// The handlers never reject: a failure lands in the error box.
import type { ErrorPlace, WizardAction, WizardState, WizardView } from "./state";

export interface WizardHost {
  state: WizardState;
  view: WizardView;
  dispatch: (action: WizardAction) => void;
  showError: (text: string, at?: ErrorPlace) => void;
  // A preset's "Sign up" link, in the member's browser.
  openSignup: (url: string) => void;
  // Fills the storage fields from the invite code in its field.
  applyInvite: () => Promise<void>;
  // Runs the connection test on the storage values in the fields.
  testConnection: () => Promise<void>;
  // The folder picker for the workspace folder.
  browseWorkspace: () => Promise<void>;
  // The full connection in the core; on success the page hands over.
  connect: () => Promise<void>;
}
