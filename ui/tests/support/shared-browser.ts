// One Debian Chromium, its headless shell, for a whole page-test run:
// started once before the first test file, its address handed to every file
// (each file then works in a browser context of its own, so files run side by
// side without sharing a profile, storage, permissions or a fake clock), and
// closed after the last. Vitest runs this module as the run's global set-up.
import type { TestProject } from "vitest/node";
import { chromium, type BrowserServer } from "playwright-core";

import { CHROMIUM_ARGS, CHROMIUM_HEADLESS_SHELL } from "./chromium";

declare module "vitest" {
  export interface ProvidedContext {
    // The shared browser's WebSocket address (`chromium.connect`).
    browserEndpoint: string;
  }
}

let server: BrowserServer | undefined;

export async function setup(project: TestProject): Promise<void> {
  server = await chromium.launchServer({ executablePath: CHROMIUM_HEADLESS_SHELL, headless: true, args: CHROMIUM_ARGS });
  project.provide("browserEndpoint", server.wsEndpoint());
}

export async function teardown(): Promise<void> {
  await server?.close();
  server = undefined;
}
