#!/usr/bin/env python3
"""Runs the demo (tests/demo.sh) into a folder of its own and checks what a
person would look at: one PNG per step, each the picture box's size and more
than one colour, the stations where the announced map corners put them, maps
at world, regional and town scale, an offline street map of a town drawn
from a map file, and the calibration file's corners equal to the last
request.

    demo_test.py [OUT_DIR]      OUT_DIR defaults to build/demo-test
Exit code 0 when every check holds.
"""
import json
import os
import re
import struct
import subprocess
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STEPS = ["world", "western-europe", "zoom-in", "pan-north-east", "town", "magnify-x2", "resize",
         "offline-streets"]
# The steps after the window grew.
RESIZED = {"resize", "offline-streets"}
# The widths in degrees of longitude the session shows: the world, a region
# and a town.
SCALES = {"world": (300, 360), "western-europe": (5, 30), "town": (0.05, 1),
          "offline-streets": (0.03, 0.2)}
# The renderer's own style for map files: land, a primary road's fill, a
# residential area (the offline street map's town).
STREET_COLOURS = {"land": (0xf2, 0xef, 0xe9), "primary road": (0xfc, 0xd6, 0xa4),
                  "residential area": (0xe0, 0xdf, 0xdf)}
STATION_FILL = (220, 30, 30)

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def read_png(path):
    """Width, height and rows of (r, g, b) tuples of an 8-bit RGB/RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    channels = {2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace:
        raise ValueError("PNG kind not read here (depth %d, colour type %d)" % (depth, colour))
    raw, stride, bpp = zlib.decompress(idat), width * channels, channels
    rows, prev, p = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[p], bytearray(raw[p + 1:p + 1 + stride])
        p += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, channels)])
        prev = line
    return width, height, rows


def parse_corner(text):
    """'52.58.26N, 004.54.00E' -> (latitude, longitude) in degrees."""
    out = []
    for part in text.split(","):
        m = re.fullmatch(r"\s*(\d+)\.(\d\d\.\d\d)([NSEW])\s*", part)
        if not m:
            raise ValueError("not a corner: %r" % text)
        v = int(m.group(1)) + float(m.group(2)) / 60
        out.append(-v if m.group(3) in "SW" else v)
    return tuple(out)


def check_stations(step, rows, width, height, stations):
    """A marker's centre where the announced corners place its station."""
    left, right, top, bottom, _ = step["answer"]["signals"][-1]
    points = [(name, (lon - left) / (right - left) * width, (lat - top) / (bottom - top) * height)
              for name, lat, lon in stations]
    looked = 0
    for name, x, y in points:
        if not (10 <= x < width - 10 and 10 <= y < height - 10):
            continue
        # Another station's marker or label may lie over this one.
        if any(o != name and -14 < x - ox < 160 and abs(y - oy) < 14 for o, ox, oy in points):
            continue
        looked += 1
        pixel = rows[int(round(y))][int(round(x))]
        check(pixel == STATION_FILL, "%s: no station marker for %s at (%d, %d), found %r" % (
            step["name"], name, round(x), round(y), pixel))
    return looked


def check_streets(rows, width, height):
    """The map file's town: its land, roads and houses in the style's colours."""
    def near(p, c):
        return all(abs(a - b) <= 6 for a, b in zip(p, c))
    for what, colour in STREET_COLOURS.items():
        n = sum(1 for row in rows for p in row if near(p, colour))
        least = width * height // 10 if what == "land" else 500
        check(n >= least, "offline-streets: %d pixels of %s %r, not %d or more" % (
            n, what, colour, least))


def main():
    out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "demo-test"))
    env = dict(os.environ, ZEMTAR_DEMO_DIR=out)
    run = subprocess.run(["bash", os.path.join(ROOT, "tests", "demo.sh")], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=900)
    log = run.stdout.decode(errors="replace")
    check(run.returncode == 0, "demo.sh ended with exit code %d" % run.returncode)
    try:
        with open(os.path.join(out, "session.json")) as f:
            session = json.load(f)
    except (OSError, ValueError) as e:
        failures.append("no session record: %s" % e)
        session = {"steps": [], "stations": []}

    steps = session["steps"]
    check([s["name"] for s in steps] == STEPS, "steps %r" % [s["name"] for s in steps])
    pngs = sorted(f for f in os.listdir(out) if f.endswith(".png")) if os.path.isdir(out) else []
    check(pngs == ["%02d-%s.png" % (n, s) for n, s in enumerate(STEPS, 1)], "PNG files %r" % pngs)
    markers = 0
    for step in steps:
        want = (800, 600) if step["name"] in RESIZED else (640, 480)
        pic = step["picture"]
        check((pic["width"], pic["height"]) == want,
              "%s: picture box %dx%d" % (step["name"], pic["width"], pic["height"]))
        check(pic["source"] == "file", "%s: the box shows no map image" % step["name"])
        try:
            width, height, rows = read_png(step["png"])
        except (OSError, ValueError) as e:
            failures.append("%s: %s" % (step["png"], e))
            continue
        check((width, height) == (pic["width"], pic["height"]),
              "%s: PNG %dx%d, picture box %dx%d" % (step["name"], width, height, pic["width"],
                                                    pic["height"]))
        colours = {p for row in rows for p in row}
        check(len(colours) > 1, "%s: the picture is a single colour %r" % (step["name"], colours))
        markers += check_stations(step, rows, width, height, session["stations"])
        if step["name"] == "offline-streets":
            check_streets(rows, width, height)
    check(markers >= 8, "only %d station markers could be looked at" % markers)
    for step in steps:
        if step["name"] in SCALES and step["answer"].get("signals"):
            left, right = step["answer"]["signals"][-1][:2]
            low, high = SCALES[step["name"]]
            check(low <= abs(right - left) <= high, "%s: the map is %.3f degrees wide, not %g to %g"
                  % (step["name"], abs(right - left), low, high))

    # The calibration file describes the last map asked for.
    if steps:
        west, north, east, south = steps[-1]["request"][1:5]
        try:
            with open(os.path.join(out, "calibration.inf"), encoding="latin-1", newline="") as f:
                lines = f.read().split("\r\n")
            top_left, bottom_right = parse_corner(lines[0]), parse_corner(lines[1])
            # Hundredths of a minute, from single-precision minutes.
            tolerance = 0.011 / 60
            for got, want, what in [(top_left[0], north, "top"), (top_left[1], west, "left"),
                                    (bottom_right[0], south, "bottom"),
                                    (bottom_right[1], east, "right")]:
                check(abs(got - want) <= tolerance,
                      "calibration file: %s edge %.5f, requested %.5f" % (what, got, want))
        except (OSError, ValueError, IndexError) as e:
            failures.append("calibration file: %s" % e)

    if failures:
        print(log)
        for f in failures:
            print("FAILED: " + f)
        return 1
    print("demo: %d steps, %d PNG files, %d station markers and the calibration file checked" % (
        len(steps), len(pngs), markers))
    return 0


if __name__ == "__main__":
    sys.exit(main())
