// Desktop notifications.
import { invoke } from "./transport";

export interface NotificationOptions {
  title: string;
  body: string;
}

export function isPermissionGranted(): Promise<boolean> {
  return invoke<boolean>("plugin:notification|is_permission_granted").then((v) => v === true);
}

// "granted" or another state ("denied").
export function requestPermission(): Promise<string> {
  return invoke<string>("plugin:notification|request_permission");
}

// Shows a notification; never fails from the page's point of view.
export async function sendNotification(options: NotificationOptions): Promise<void> {
  try {
    await invoke<null>("plugin:notification|notify", { options: { title: options.title, body: options.body } });
  } catch (reason) {
    console.warn("[tavilund] notification failed:", reason);
  }
}
