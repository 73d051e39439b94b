// The set-up wizard as a first start shows it (no saved settings, consent
// answered, no update on offer), and its storage fields as they stand; shared
// by the wizard's page tests.
import type { Page } from "playwright-core";

import type { Scenario } from "../support/fake-shell";
import type { AppPage, Harness, PageClock } from "../support/harness";

export async function openWizard(
  h: Harness,
  answers: Scenario["answers"] = {},
  options: { clock?: PageClock } = {},
): Promise<AppPage> {
  const app = await h.open(
    {
      answers: {
        get_telemetry: { value: "off" },
        "plugin:updater|check": { value: null },
        load_saved_config: { value: null },
        ...answers,
      },
    },
    options,
  );
  await app.page.locator('[data-app-page="setup"]').waitFor();
  return app;
}

const field = (page: Page, label: string) => page.getByLabel(label, { exact: true });

export async function storageValues(page: Page) {
  return {
    endpoint: await field(page, "Endpoint URL").inputValue(),
    bucket: await field(page, "Bucket name").inputValue(),
    access_key: await field(page, "Access key").inputValue(),
    secret_key: await field(page, "Secret key").inputValue(),
    region: await field(page, "Region").inputValue(),
  };
}

// Storage values that a test of the connection takes.
export const STORAGE = {
  endpoint: "https://s3.example.test",
  bucket: "team-files",
  access_key: "AKIDEXAMPLE",
  secret_key: "wJalrXUtnFEMI/K7MDENG",
  region: "eu-central-1",
};

const LABELS: Record<keyof typeof STORAGE, string> = {
  endpoint: "Endpoint URL",
  bucket: "Bucket name",
  access_key: "Access key",
  secret_key: "Secret key",
  region: "Region",
};

// Types `values` into the storage step's fields, each as given.
export async function fillStorage(page: Page, values: Partial<typeof STORAGE> = STORAGE) {
  for (const [k, v] of Object.entries(values)) await field(page, LABELS[k as keyof typeof STORAGE]).fill(v);
}
