// The contrast of every text the page draws, as the engine rendered it:
// each visible text (and each filled text field) with its computed colour,
// laid over the backgrounds of its ancestors, against WCAG's minimum (4.5:1,
// 3:1 for large text). Disabled controls, texts hidden from the member
// (behind a modal dialog, invisible, clipped to nothing) and decorative
// layers are left out, as WCAG leaves them out.
import type { Page } from "playwright-core";

export interface LowContrast {
  text: string;
  ratio: number;
  min: number;
  colour: string;
  ground: string;
}

// Runs in the page: keep it self-contained. Waits for the running
// transitions first (a button changing its variant, a toast sliding in).
async function findLowContrast(): Promise<LowContrast[]> {
  await Promise.all(document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity).map((a) => a.finished.catch(() => undefined)));
  type Rgba = [number, number, number, number];
  const clip = (v: number) => Math.min(1, Math.max(0, v));
  const encode = (v: number) => (v <= 0.0031308 ? 12.92 * v : 1.055 * v ** (1 / 2.4) - 0.055);
  const decode = (v: number) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
  const num = (t: string, percentOf = 1) => (t.endsWith("%") ? (Number.parseFloat(t) / 100) * percentOf : t === "none" ? 0 : Number.parseFloat(t));

  // OKLab to gamma-encoded sRGB, clipped to the gamut.
  function fromOklab(l: number, a: number, b: number, alpha: number): Rgba {
    const l1 = (l + 0.3963377774 * a + 0.2158037573 * b) ** 3;
    const m1 = (l - 0.1055613458 * a - 0.0638541728 * b) ** 3;
    const s1 = (l - 0.0894841775 * a - 1.291485548 * b) ** 3;
    return [
      encode(clip(4.0767416621 * l1 - 3.3077115913 * m1 + 0.2309699292 * s1)),
      encode(clip(-1.2684380046 * l1 + 2.6097574011 * m1 - 0.3413193965 * s1)),
      encode(clip(-0.0041960863 * l1 - 0.7034186147 * m1 + 1.707614701 * s1)),
      alpha,
    ];
  }

  // CIE Lab (D50) to gamma-encoded sRGB, clipped to the gamut.
  function fromLab(l: number, a: number, b: number, alpha: number): Rgba {
    const k = 24389 / 27;
    const e = 216 / 24389;
    const f1 = (l + 16) / 116;
    const f0 = a / 500 + f1;
    const f2 = f1 - b / 200;
    const x = (f0 ** 3 > e ? f0 ** 3 : (116 * f0 - 16) / k) * 0.96422;
    const y = l > k * e ? f1 ** 3 : l / k;
    const z = (f2 ** 3 > e ? f2 ** 3 : (116 * f2 - 16) / k) * 0.82521;
    // Bradford D50 to D65, then XYZ to linear sRGB.
    const x65 = 0.955473421488075 * x - 0.02309845494876471 * y + 0.06325924320057072 * z;
    const y65 = -0.0283697093338637 * x + 1.0099953980813041 * y + 0.021041441191917323 * z;
    const z65 = 0.012314014864481998 * x - 0.020507649298898964 * y + 1.330365926242124 * z;
    return [
      encode(clip(3.2409699419045226 * x65 - 1.537383177570094 * y65 - 0.4986107602930034 * z65)),
      encode(clip(-0.9692436362808796 * x65 + 1.8759675015077202 * y65 + 0.04155505740717559 * z65)),
      encode(clip(0.05563007969699366 * x65 - 0.20397695888897652 * y65 + 1.0569715142428786 * z65)),
      alpha,
    ];
  }

  // A computed colour in any form the engine writes.
  function parse(css: string): Rgba | null {
    const m = /^(rgba?|oklch|oklab|lab|lch|color)\((.*)\)$/.exec(css.trim());
    if (!m) return css === "transparent" ? [0, 0, 0, 0] : null;
    const [main, alphaText] = m[2].split("/").map((p) => p.trim());
    const parts = main.split(/[\s,]+/).filter((p) => p !== "");
    let alpha = alphaText === undefined ? 1 : num(alphaText);
    if (m[1] === "rgb" || m[1] === "rgba") {
      if (parts.length === 4) alpha = num(parts[3]);
      return [num(parts[0], 255) / 255, num(parts[1], 255) / 255, num(parts[2], 255) / 255, alpha];
    }
    if (m[1] === "oklch") {
      const h = (num(parts[2]) * Math.PI) / 180;
      const c = num(parts[1], 0.4);
      return fromOklab(num(parts[0]), c * Math.cos(h), c * Math.sin(h), alpha);
    }
    if (m[1] === "oklab") return fromOklab(num(parts[0]), num(parts[1], 0.4), num(parts[2], 0.4), alpha);
    if (m[1] === "lab") return fromLab(num(parts[0], 100), num(parts[1], 125), num(parts[2], 125), alpha);
    if (m[1] === "lch") {
      const h = (num(parts[2]) * Math.PI) / 180;
      const c = num(parts[1], 150);
      return fromLab(num(parts[0], 100), c * Math.cos(h), c * Math.sin(h), alpha);
    }
    if (parts[0] === "srgb") return [num(parts[1]), num(parts[2]), num(parts[3]), alpha];
    if (parts[0] === "srgb-linear") return [encode(num(parts[1])), encode(num(parts[2])), encode(num(parts[3])), alpha];
    return null;
  }

  const over = (top: Rgba, base: Rgba, opacity = 1): Rgba => {
    const a = top[3] * opacity;
    return [top[0] * a + base[0] * (1 - a), top[1] * a + base[1] * (1 - a), top[2] * a + base[2] * (1 - a), 1];
  };
  const luminance = (c: Rgba) => 0.2126 * decode(c[0]) + 0.7152 * decode(c[1]) + 0.0722 * decode(c[2]);
  const ratio = (a: Rgba, b: Rgba) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const show = (c: Rgba) => `rgb(${c.slice(0, 3).map((v) => Math.round(v * 255)).join(",")})`;
  const colourTokens = (text: string) =>
    [...text.matchAll(/(?:rgba?|oklch|oklab|lab|lch|color)\([^()]*\)/g)].map((t) => parse(t[0])).filter((c): c is Rgba => c !== null);

  // The opaque grounds an element's text may stand on: the window's white,
  // then each ancestor's background from the top down (every colour of a
  // gradient counts as a ground of its own).
  function grounds(el: Element): Rgba[] {
    const chain: Element[] = [];
    for (let a: Element | null = el; a !== null; a = a.parentElement) chain.unshift(a);
    let under: Rgba[] = [[1, 1, 1, 1]];
    for (const a of chain) {
      const style = getComputedStyle(a);
      const bg = parse(style.backgroundColor);
      if (!bg) unread.add(style.backgroundColor);
      if (bg && bg[3] > 0) under = under.map((u) => over(bg, u));
      const stops = style.backgroundImage.includes("gradient") ? colourTokens(style.backgroundImage) : [];
      if (stops.length > 0) under = under.flatMap((u) => stops.map((s) => over(s, u))).slice(0, 16);
    }
    return under;
  }

  function hidden(el: Element): boolean {
    if (el.closest("[aria-hidden='true'], [inert], :disabled, [aria-disabled='true'], [data-disabled]")) return true;
    const r = el.getBoundingClientRect();
    if (r.width <= 1 || r.height <= 1) return true;
    for (let a: Element | null = el; a !== null; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.visibility === "hidden" || s.display === "none" || Number(s.opacity) === 0) return true;
      if (s.clipPath !== "none" && s.clipPath !== "") return true;
      if (s.clip.startsWith("rect(0")) return true;
    }
    return false;
  }

  function opacityOf(el: Element): number {
    let o = 1;
    for (let a: Element | null = el; a !== null; a = a.parentElement) o *= Number(getComputedStyle(a).opacity);
    return o;
  }

  const found: LowContrast[] = [];
  const unread = new Set<string>();
  const judge = (el: Element, text: string) => {
    if (hidden(el)) return;
    const style = getComputedStyle(el);
    const colour = parse(style.color);
    if (!colour) unread.add(style.color);
    if (!colour || colour[3] === 0) return;
    const size = Number.parseFloat(style.fontSize);
    const bold = Number(style.fontWeight) >= 700;
    const min = size >= 24 || (size >= 18.66 && bold) ? 3 : 4.5;
    for (const ground of grounds(el)) {
      const drawn = over(colour, ground, opacityOf(el));
      const r = ratio(drawn, ground);
      if (r < min) {
        found.push({ text: text.trim().slice(0, 60), ratio: Math.round(r * 100) / 100, min, colour: show(drawn), ground: show(ground) });
        return;
      }
    }
  };
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    const text = node.textContent ?? "";
    if (text.trim() === "" || !node.parentElement) continue;
    if (node.parentElement.closest("script, style, svg")) continue;
    judge(node.parentElement, text);
  }
  for (const field of document.querySelectorAll<HTMLInputElement>("input:not([type=hidden]), textarea")) {
    if (field.value !== "") judge(field, field.value);
  }
  // A colour this reader cannot take is a fault of the reader, not a pass.
  for (const c of unread) found.push({ text: "(unread colour)", ratio: 0, min: 0, colour: c, ground: "" });
  return found;
}

export function lowContrastTexts(page: Page): Promise<LowContrast[]> {
  return page.evaluate(findLowContrast);
}
