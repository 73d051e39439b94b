import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { FALLBACK_MS, frameQueue } from "./frame-queue";

let frames: (() => void)[] = [];
beforeEach(() => {
  vi.useFakeTimers();
  frames = [];
  vi.stubGlobal("requestAnimationFrame", (cb: () => void) => frames.push(cb));
  vi.stubGlobal("cancelAnimationFrame", (id: number) => {
    frames[id - 1] = () => {};
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const nextFrame = () => frames.splice(0).forEach((f) => f());

describe("frameQueue", () => {
  it("hands a burst over once, at the next frame, in order", () => {
    const seen: number[][] = [];
    const q = frameQueue<number>((items) => seen.push(items));
    for (let i = 0; i < 5; i++) q.push(i);
    expect(seen).toEqual([]);
    nextFrame();
    q.push(5);
    nextFrame();
    vi.advanceTimersByTime(FALLBACK_MS);
    expect(seen).toEqual([[0, 1, 2, 3, 4], [5]]);
  });

  it("hands over without frames, as in a hidden window, after the fallback time", () => {
    const seen: string[][] = [];
    const q = frameQueue<string>((items) => seen.push(items));
    q.push("a");
    vi.advanceTimersByTime(FALLBACK_MS - 1);
    expect(seen).toEqual([]);
    vi.advanceTimersByTime(1);
    nextFrame();
    expect(seen).toEqual([["a"]]);
  });

  it("drops what is queued when cancelled", () => {
    const seen: string[][] = [];
    const q = frameQueue<string>((items) => seen.push(items));
    q.push("a");
    q.cancel();
    nextFrame();
    vi.advanceTimersByTime(FALLBACK_MS);
    expect(seen).toEqual([]);
  });
});
