#!/usr/bin/env python3
"""Draws Velmora's icons and writes them next to this script.

    python3 draw_icons.py            # (re)write every icon file
    python3 draw_icons.py --check    # redraw in memory and compare with the files here

Only the standard library is used, so the pictures come out the same on every machine. Shapes
are signed distance functions in a fixed design grid (32 units for the app icon, 44 for the tray
glyph); a pixel's coverage is 0.5 minus the distance from its centre, clamped to [0, 1], which
anti-aliases every edge through alpha without supersampling.
"""

import argparse
import math
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

WHITE = (255, 255, 255)
INK = (0x3A, 0x3F, 0x47)  # dark grey
BLUE = (0x24, 0x73, 0xE8)


def clamp01(value):
    return 0.0 if value < 0.0 else 1.0 if value > 1.0 else value


def coverage(distance_px):
    return clamp01(0.5 - distance_px)


def sd_circle(x, y, cx, cy, r):
    return math.hypot(x - cx, y - cy) - r


def sd_round_box(x, y, cx, cy, half_w, half_h, r):
    qx = abs(x - cx) - half_w + r
    qy = abs(y - cy) - half_h + r
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def sd_segment(x, y, ax, ay, bx, by, r):
    px, py, dx, dy = x - ax, y - ay, bx - ax, by - ay
    h = clamp01((px * dx + py * dy) / (dx * dx + dy * dy))
    return math.hypot(px - dx * h, py - dy * h) - r


def clock_angle(x, y, cx, cy):
    """Angle of (x, y) around (cx, cy), clockwise from twelve o'clock, in (-pi, pi]."""
    return math.atan2(x - cx, cy - y)


def blend(colour, paint, alpha):
    return tuple(c + (p - c) * alpha for c, p in zip(colour, paint))


# --- The app icon: a white tile holding a grey and blue stopwatch. ---------------------------

TILE = (3.0, 29.0)  # the tile's edges on the 32-unit grid: three units in from each side
TILE_RADIUS = 5.8
WATCH_X, WATCH_Y = 16.0, 17.4
RING_RADIUS, RING_HALF_WIDTH = 7.4, 1.15
ELAPSED = math.radians(135)  # the blue arc runs clockwise from twelve o'clock to the hand
HAND_LENGTH, HAND_HALF_WIDTH = 5.0, 0.8


def app_icon_pixel(x, y, unit):
    """RGBA (floats, not premultiplied) at design point (x, y); unit = pixels per design unit."""
    half = (TILE[1] - TILE[0]) / 2
    middle = (TILE[0] + TILE[1]) / 2
    alpha = coverage(sd_round_box(x, y, middle, middle, half, half, TILE_RADIUS) * unit)
    if alpha == 0.0:
        return (0.0, 0.0, 0.0, 0.0)
    colour = WHITE

    radius = math.hypot(x - WATCH_X, y - WATCH_Y)
    ring = coverage((abs(radius - RING_RADIUS) - RING_HALF_WIDTH) * unit)
    if ring > 0.0:
        theta = clock_angle(x, y, WATCH_X, WATCH_Y)
        into_arc = min(theta, ELAPSED - theta) * radius * unit
        colour = blend(colour, blend(INK, BLUE, clamp01(0.5 + into_arc)), ring)

    stem = sd_round_box(x, y, WATCH_X, 7.7, 0.95, 1.6, 0.2)
    cap = sd_round_box(x, y, WATCH_X, 5.7, 2.5, 0.95, 0.6)
    colour = blend(colour, INK, coverage(min(stem, cap) * unit))

    tip_x = WATCH_X + HAND_LENGTH * math.sin(ELAPSED)
    tip_y = WATCH_Y - HAND_LENGTH * math.cos(ELAPSED)
    hand = sd_segment(x, y, WATCH_X, WATCH_Y, tip_x, tip_y, HAND_HALF_WIDTH)
    hub = sd_circle(x, y, WATCH_X, WATCH_Y, 1.45)
    colour = blend(colour, INK, coverage(min(hand, hub) * unit))
    return colour + (alpha,)


def draw_app_icon(size):
    unit = size / 32.0
    rows = []
    for j in range(size):
        row = bytearray()
        for i in range(size):
            pixel = app_icon_pixel((i + 0.5) / unit, (j + 0.5) / unit, unit)
            row += bytes(int(round(clamp01(v / 255.0 if k < 3 else v) * 255)) for k, v in
                         enumerate(pixel))
        rows.append(bytes(row))
    return b"".join(rows)


# --- The tray glyph: black with alpha, drawn by the menu bar in its own colour. ---------------

TRAY_SIZE = 44
GEAR_X, GEAR_Y = 22.0, 24.8
RIM_INNER, RIM_OUTER = 12.5, 15.5
TOOTH_COUNT, TOOTH_TOP, TOOTH_HALF_WIDTH = 12, 18.0, 2.1
SECTOR_INNER, SECTOR_OUTER, SECTOR_HALF_ANGLE = 7.6, 10.9, math.radians(62)
NEEDLE_ANGLE, NEEDLE_LENGTH, NEEDLE_HALF_WIDTH = math.radians(45), 5.2, 1.25


def tray_coverage(x, y):
    radius = math.hypot(x - GEAR_X, y - GEAR_Y)
    theta = clock_angle(x, y, GEAR_X, GEAR_Y)

    rim = max(radius - RIM_OUTER, RIM_INNER - radius)
    # Fold the angle into one tooth's sector; a tooth stands at twelve o'clock under the crown.
    step = 2 * math.pi / TOOTH_COUNT
    phi = theta - round(theta / step) * step
    across, along = radius * math.sin(phi), radius * math.cos(phi)
    tooth_mid = (RIM_OUTER - 0.5 + TOOTH_TOP) / 2
    tooth = sd_round_box(across, along, 0.0, tooth_mid, TOOTH_HALF_WIDTH,
                         (TOOTH_TOP - RIM_OUTER + 0.5) / 2, 0.5)

    stem = sd_round_box(x, y, GEAR_X, 5.4, 1.7, 2.2, 0.2)
    cap = sd_round_box(x, y, GEAR_X, 3.1, 4.6, 1.7, 0.9)

    sector = max(radius - SECTOR_OUTER, SECTOR_INNER - radius,
                 (abs(theta) - SECTOR_HALF_ANGLE) * radius)

    tip_x = GEAR_X + NEEDLE_LENGTH * math.sin(NEEDLE_ANGLE)
    tip_y = GEAR_Y - NEEDLE_LENGTH * math.cos(NEEDLE_ANGLE)
    needle = sd_segment(x, y, GEAR_X, GEAR_Y, tip_x, tip_y, NEEDLE_HALF_WIDTH)
    hub = sd_circle(x, y, GEAR_X, GEAR_Y, 2.4)

    return coverage(min(rim, tooth, stem, cap, sector, needle, hub))


def draw_tray_template():
    out = bytearray()
    for j in range(TRAY_SIZE):
        for i in range(TRAY_SIZE):
            out += bytes((0, 0, 0, int(round(tray_coverage(i + 0.5, j + 0.5) * 255))))
    return bytes(out)


# --- File formats. ----------------------------------------------------------------------------

def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_rows(rgba, size):
    """Filters each row with whichever PNG filter gives the smallest sum of magnitudes."""
    stride = size * 4
    previous = bytes(stride)
    out = bytearray()
    for j in range(size):
        row = rgba[j * stride:(j + 1) * stride]
        left = lambda i: row[i - 4] if i >= 4 else 0
        upper_left = lambda i: previous[i - 4] if i >= 4 else 0
        candidates = [
            row,
            bytes((row[i] - left(i)) & 0xFF for i in range(stride)),
            bytes((row[i] - previous[i]) & 0xFF for i in range(stride)),
            bytes((row[i] - (left(i) + previous[i]) // 2) & 0xFF for i in range(stride)),
            bytes((row[i] - paeth(left(i), previous[i], upper_left(i))) & 0xFF
                  for i in range(stride)),
        ]
        cost = lambda data: sum(v if v < 128 else 256 - v for v in data)
        kind = min(range(5), key=lambda k: (cost(candidates[k]), k))
        out.append(kind)
        out += candidates[kind]
        previous = row
    return bytes(out)


def encode_png(rgba, size):
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(filter_rows(rgba, size), 9)) +
            png_chunk(b"IEND", b""))


# Entry types whose payload may be PNG data, with their pixel sizes.
ICNS_ENTRIES = [(b"icp4", 16), (b"icp5", 32), (b"ic11", 32), (b"icp6", 64), (b"ic12", 64),
                (b"ic07", 128), (b"ic13", 256), (b"ic08", 256), (b"ic14", 512), (b"ic09", 512)]
ICO_SIZES = [16, 32, 48, 256]


def encode_icns(pngs):
    body = b"".join(kind + struct.pack(">I", 8 + len(pngs[size])) + pngs[size]
                    for kind, size in ICNS_ENTRIES)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def encode_dib(rgba, size):
    """An icon directory image in the classic form: a BITMAPINFOHEADER with doubled height, BGRA
    rows bottom to top, then the 1-bit AND mask (all clear, the alpha channel rules)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    stride = size * 4
    rows = bytearray()
    for j in reversed(range(size)):
        row = rgba[j * stride:(j + 1) * stride]
        for i in range(0, stride, 4):
            rows += bytes((row[i + 2], row[i + 1], row[i], row[i + 3]))
    mask_stride = (size + 31) // 32 * 4
    return header + bytes(rows) + bytes(mask_stride * size)


def encode_ico(pixels, pngs):
    header = struct.pack("<HHH", 0, 1, len(ICO_SIZES))
    offset = len(header) + 16 * len(ICO_SIZES)
    directory, images = b"", b""
    for size in ICO_SIZES:
        # Readers older than Windows Vista (and some current ones) only know the bitmap form;
        # PNG is kept for the largest size, where it saves most.
        data = pngs[size] if size >= 256 else encode_dib(pixels[size], size)
        # A width or height of 0 in the directory means 256.
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data),
                                 offset + len(images))
        images += data
    return header + directory + images


def draw_all():
    """Returns {file name: bytes} for every icon file."""
    pixels = {size: draw_app_icon(size) for size in sorted(set(
        [32, 128, 256] + [size for _, size in ICNS_ENTRIES] + ICO_SIZES))}
    pngs = {size: encode_png(rgba, size) for size, rgba in pixels.items()}
    tray = draw_tray_template()
    check_invariants(pixels[32], tray)
    return {
        "32x32.png": pngs[32],
        "32x32.rgba": pixels[32],
        "128x128.png": pngs[128],
        "128x128@2x.png": pngs[256],
        "icon.icns": encode_icns(pngs),
        "icon.ico": encode_ico(pixels, pngs),
        "tray-template.png": encode_png(tray, TRAY_SIZE),
    }


def check_invariants(icon32, tray):
    """The promises others rely on: the window icon's size and clear margin, the glyph's ink."""
    assert len(icon32) == 32 * 32 * 4
    for j in range(32):
        for i in range(32):
            alpha = icon32[(j * 32 + i) * 4 + 3]
            if not (3 <= i < 29 and 3 <= j < 29):
                assert alpha <= 3, f"pixel ({i}, {j}) outside the tile has alpha {alpha}"
    for i, j in [(0, 0), (31, 0), (0, 31), (31, 31)]:
        assert icon32[(j * 32 + i) * 4 + 3] == 0
    assert len(tray) == TRAY_SIZE * TRAY_SIZE * 4
    assert all(tray[k] == 0 for k in range(len(tray)) if k % 4 != 3), "tray glyph is not black"


# --- Comparison for --check. ------------------------------------------------------------------

def png_content(data):
    """A PNG's header and inflated image data: what is left once the compressor's choices,
    which may differ between zlib builds, are taken out."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    position, header, idat = 8, None, b""
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat += body
        position += 12 + length
    return header, zlib.decompress(idat)


def split_container(name, data):
    """The entries of an .icns or .ico file as (label, image bytes)."""
    entries = []
    if name.endswith(".icns"):
        position = 8
        while position < len(data):
            kind, length = struct.unpack(">4sI", data[position:position + 8])
            entries.append((kind, data[position + 8:position + length]))
            position += length
    else:
        count = struct.unpack("<H", data[4:6])[0]
        for k in range(count):
            fields = struct.unpack("<BBBBHHII", data[6 + 16 * k:22 + 16 * k])
            entries.append((fields[:6], data[fields[7]:fields[7] + fields[6]]))
    return entries


def same_content(name, a, b):
    if a == b:
        return True
    try:
        if name.endswith(".png"):
            return png_content(a) == png_content(b)
        if name.endswith((".icns", ".ico")):
            left, right = split_container(name, a), split_container(name, b)
            return len(left) == len(right) and all(
                la == lb and (pa == pb or png_content(pa) == png_content(pb))
                for (la, pa), (lb, pb) in zip(left, right))
    except (AssertionError, struct.error, zlib.error):
        return False
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="redraw in memory and compare with the files here")
    parser.add_argument("--output", default=HERE, help="folder to write into (default: here)")
    args = parser.parse_args()

    files = draw_all()
    if not args.check:
        for name, data in files.items():
            with open(os.path.join(args.output, name), "wb") as out:
                out.write(data)
        return 0

    stale = []
    for name, data in files.items():
        try:
            with open(os.path.join(HERE, name), "rb") as kept:
                if not same_content(name, kept.read(), data):
                    stale.append(name)
        except FileNotFoundError:
            stale.append(name)
    for name in stale:
        print(f"{name} differs from what draw_icons.py draws; run it and commit the result",
              file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
