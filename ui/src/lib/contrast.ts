// Colour contrast as WCAG 2 measures it, for colours written in OKLCH (the
// stylesheet's tokens and palette): OKLCH to linear sRGB (clipped to the
// gamut), alpha blended over an opaque colour, relative luminance, ratio.

export interface Rgba {
  // Linear-light sRGB channels, 0..1, and opacity.
  r: number;
  g: number;
  b: number;
  a: number;
}

// "oklch(L% C H)" or "oklch(L% C H / A)", lightness in percent.
export function parseOklch(text: string): Rgba {
  const m = /oklch\(\s*([\d.]+)%\s+([\d.]+)\s+([\d.]+)\s*(?:\/\s*([\d.]+%?))?\s*\)/.exec(text);
  if (!m) throw new Error("not an oklch colour: " + text);
  const l = Number(m[1]) / 100;
  const c = Number(m[2]);
  const h = (Number(m[3]) * Math.PI) / 180;
  const alpha = m[4] === undefined ? 1 : m[4].endsWith("%") ? Number(m[4].slice(0, -1)) / 100 : Number(m[4]);
  const labA = c * Math.cos(h);
  const labB = c * Math.sin(h);
  const l1 = (l + 0.3963377774 * labA + 0.2158037573 * labB) ** 3;
  const m1 = (l - 0.1055613458 * labA - 0.0638541728 * labB) ** 3;
  const s1 = (l - 0.0894841775 * labA - 1.291485548 * labB) ** 3;
  const clip = (v: number) => Math.min(1, Math.max(0, v));
  return {
    r: clip(4.0767416621 * l1 - 3.3077115913 * m1 + 0.2309699292 * s1),
    g: clip(-1.2684380046 * l1 + 2.6097574011 * m1 - 0.3413193965 * s1),
    b: clip(-0.0041960863 * l1 - 0.7034186147 * m1 + 1.707614701 * s1),
    a: alpha,
  };
}

const encode = (v: number) => (v <= 0.0031308 ? 12.92 * v : 1.055 * v ** (1 / 2.4) - 0.055);
const decode = (v: number) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);

// `top` with its opacity times `opacity`, over the opaque `base`, blended as
// the browser does: in gamma-encoded sRGB.
export function over(top: Rgba, base: Rgba, opacity = 1): Rgba {
  const a = top.a * opacity;
  const mix = (t: number, b: number) => decode(encode(t) * a + encode(b) * (1 - a));
  return { r: mix(top.r, base.r), g: mix(top.g, base.g), b: mix(top.b, base.b), a: 1 };
}

export function luminance(c: Rgba): number {
  return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}

export function contrastRatio(a: Rgba, b: Rgba): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}
