import { describe, expect, it } from "vitest";

import { downloadAndInstall, updateSnoozed, type Update } from "./updater";

describe("updateSnoozed", () => {
  it.each([
    [1_000, null, false],
    [1_000, "2000", true],
    [2_000, "2000", false],
    [1_000, "soon", false],
    [1_000, "", false],
  ])("at %d with %j stored is %s", (now, stored, snoozed) => {
    expect(updateSnoozed(now, stored)).toBe(snoozed);
  });
});

describe("downloadAndInstall", () => {
  const updateEmitting = (events: unknown[]) =>
    ({
      downloadAndInstall: async (on: (e: unknown) => void) => events.forEach(on),
    }) as unknown as Update;

  it("reports the downloaded share of the announced length", async () => {
    const seen: number[] = [];
    await downloadAndInstall(
      updateEmitting([
        { event: "Started", data: { contentLength: 8 } },
        { event: "Progress", data: { chunkLength: 2 } },
        { event: "Progress", data: { chunkLength: 6 } },
        { event: "Finished" },
      ]),
      (f) => seen.push(f),
    );
    expect(seen).toEqual([0.25, 1]);
  });

  it("reports 0 while no length was announced", async () => {
    const seen: number[] = [];
    await downloadAndInstall(
      updateEmitting([
        { event: "Started", data: { contentLength: null } },
        { event: "Progress", data: { chunkLength: 5 } },
      ]),
      (f) => seen.push(f),
    );
    expect(seen).toEqual([0]);
  });
});
