// The onboarding tour's steps and where its completion is kept.
export type Side = "bottom" | "left";

export interface Step {
  // A selector; the first matching element of the page is the target.
  target: string;
  title: string;
  // The title while the workspace already holds files (a member who joined
  // a team's workspace has no first file to upload).
  titleWithFiles?: string;
  body: string;
  side: Side;
}

const INITIAL = "T";

export const STEPS: readonly Step[] = [
  {
    target: '[data-tour="upload"]',
    title: "Upload your first file",
    titleWithFiles: "Upload a file",
    body: "Files are encrypted on your machine before leaving it. Drag-and-drop also works.",
    side: "bottom",
  },
  {
    target: '[data-tour="search"]',
    title: "Search across the workspace",
    body: "Press ⌘K from anywhere to focus the search box.",
    side: "bottom",
  },
  {
    target: '[data-tour="about"]',
    title: "Need help?",
    body: `Click the ${INITIAL} logo any time to open About + version info. Press ⌘? to see all keyboard shortcuts.`,
    side: "bottom",
  },
];

// "true" once the tour was finished or skipped: it never starts again.
export const STORAGE_KEY = "tavilund.tour_completed";

export function tourCompleted(): boolean {
  try {
    return localStorage.getItem(STORAGE_KEY) === "true";
  } catch {
    return false;
  }
}

export function storeTourCompleted(): void {
  try {
    localStorage.setItem(STORAGE_KEY, "true");
  } catch {
    // storage refused: the tour shows again next time
  }
}
