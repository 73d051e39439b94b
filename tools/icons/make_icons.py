#!/usr/bin/env python3
"""Draws the product's icons in config/icons from the page's own mark: the
tile of the loading screen and the set-up page (a square with rounded
corners in the light theme's primary colour holding the initial letter "T"
in bold, in the primary-foreground colour). The colours and the corner
radius are read from the page's stylesheet (ui/src/index.css), so the icons
follow the tokens.

Writes icon.svg, the PNG sizes the desktops ask for (16 to 512 pixels;
32x32.png, 128x128.png and 128x128@2x.png are the bundle's names), icon.ico
and icon.icns (both holding PNG images). Rasterising needs rsvg-convert
(Debian's librsvg2-bin):

    python3 tools/icons/make_icons.py
"""
import math
import os
import re
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
STYLESHEET = os.path.join(ROOT, "ui", "src", "index.css")
OUT = os.path.join(ROOT, "config", "icons")
SIZES = [16, 24, 32, 48, 64, 128, 256, 512]
# The page's tile: 3rem square, corners of --radius-xl (1.4 x --radius), the
# letter in the 2xl text size (1.5rem) at weight 700.
TILE_REM = 3.0
RADIUS_FACTOR = 1.4


def light_tokens(css):
    """The custom properties of the light theme's :root block."""
    block = re.search(r":root\s*{([^}]*)}", css).group(1)
    return dict(re.findall(r"--([\w-]+):\s*([^;]+);", block))


def oklch_to_srgb(text):
    """'oklch(L% C H)' -> '#rrggbb' (gamut-clipped)."""
    l, c, h = re.match(r"oklch\(\s*([\d.]+)%\s+([\d.]+)\s+([\d.]+)\s*\)", text).groups()
    l, c, h = float(l) / 100, float(c), math.radians(float(h))
    a, b = c * math.cos(h), c * math.sin(h)
    l_ = (l + 0.3963377774 * a + 0.2158037573 * b) ** 3
    m_ = (l - 0.1055613458 * a - 0.0638541728 * b) ** 3
    s_ = (l - 0.0894841775 * a - 1.2914855480 * b) ** 3
    linear = (4.0767416621 * l_ - 3.3077085560 * m_ + 0.2309699292 * s_,
              -1.2684380046 * l_ + 2.6097574011 * m_ - 0.3413193965 * s_,
              -0.0041960863 * l_ - 0.7034186147 * m_ + 1.7076147010 * s_)

    def encode(x):
        x = min(max(x, 0.0), 1.0)
        return 12.92 * x if x <= 0.0031308 else 1.055 * x ** (1 / 2.4) - 0.055

    return "#" + "".join(f"{round(encode(x) * 255):02x}" for x in linear)


def svg(tokens):
    radius_rem = float(re.match(r"([\d.]+)rem", tokens["radius"]).group(1)) * RADIUS_FACTOR
    size = 256
    r = size * radius_rem / TILE_REM
    # A bold "T" of the 1.5rem text in a 3rem tile: cap height 0.72 em,
    # crossbar 0.62 em wide, strokes 0.15 em, centred on the tile.
    em = size / 2
    cap, bar, stroke = 0.72 * em, 0.62 * em, 0.15 * em
    top = (size - cap) / 2
    left = (size - bar) / 2
    stem_left = (size - stroke) / 2
    bg = oklch_to_srgb(tokens["primary"])
    fg = oklch_to_srgb(tokens["primary-foreground"])
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" '
            f'viewBox="0 0 {size} {size}">\n'
            f'  <rect width="{size}" height="{size}" rx="{r:.1f}" fill="{bg}"/>\n'
            f'  <rect x="{left:.1f}" y="{top:.1f}" width="{bar:.1f}" height="{stroke:.1f}" '
            f'fill="{fg}"/>\n'
            f'  <rect x="{stem_left:.1f}" y="{top:.1f}" width="{stroke:.1f}" height="{cap:.1f}" '
            f'fill="{fg}"/>\n'
            '</svg>\n')


def rasterise(svg_path, size):
    return subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), svg_path],
                          check=True, capture_output=True).stdout


def ico(pngs):
    """An ICO of PNG images (sizes up to 256)."""
    chosen = [(s, p) for s, p in pngs if s <= 256]
    head = struct.pack("<HHH", 0, 1, len(chosen))
    offset = 6 + 16 * len(chosen)
    entries, data = b"", b""
    for size, png in chosen:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(png),
                               offset + len(data))
        data += png
    return head + entries + data


def icns(pngs):
    """An ICNS of PNG images under their size codes."""
    codes = {16: b"icp4", 32: b"icp5", 64: b"icp6", 128: b"ic07", 256: b"ic08", 512: b"ic09"}
    body = b"".join(codes[s] + struct.pack(">I", len(p) + 8) + p for s, p in pngs if s in codes)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    with open(STYLESHEET) as f:
        tokens = light_tokens(f.read())
    drawing = svg(tokens)
    os.makedirs(OUT, exist_ok=True)
    svg_path = os.path.join(OUT, "icon.svg")
    with open(svg_path, "w") as f:
        f.write(drawing)
    pngs = [(s, rasterise(svg_path, s)) for s in SIZES]
    # 256 pixels is the bundle's double-density 128.
    names = {256: "128x128@2x.png"}
    for size, png in pngs:
        with open(os.path.join(OUT, names.get(size, f"{size}x{size}.png")), "wb") as f:
            f.write(png)
    with open(os.path.join(OUT, "icon.ico"), "wb") as f:
        f.write(ico(pngs))
    with open(os.path.join(OUT, "icon.icns"), "wb") as f:
        f.write(icns(pngs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
