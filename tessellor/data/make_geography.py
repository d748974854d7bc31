#!/usr/bin/env python3
"""Builds geography.dat, the renderer's offline land/sea/border data, from the
GSHHG shorelines and borders that GMT reads (Debian: gmt, gmt-gshhg-low).

GMT dumps shorelines cut into its storage bins; the pieces of one shore are
joined again here into rings so the renderer can fill them. A ring that runs
once around the globe (Antarctica) is kept open and flagged: the renderer
closes it along the pole.

File layout (little-endian):
  magic        8 bytes  b"TSGEOG1\\n"
  units        u32      coordinate units per degree
  levelCount   u32
  per level    u8 resolution letter, u8[3] zero, u32 ringCount, u32 lineCount,
               u32 pointCount, u32 offset (from the file's start), u32 length
  level data   rings, then lines:
    ring       varint flags (bits 0-2 shore level 1-4: land, lake, island in
               lake, pond; bit 3: runs around the globe, closed along the
               south pole), varint pointCount, pointCount zigzag-varint
               (dlon, dlat) pairs, the first relative to (0, 0)
    line       varint pointCount, then the pairs as above
  crc32        u32      of every byte before it
"""
import argparse
import collections
import os
import struct
import subprocess
import sys
import tempfile
import zlib

UNITS = 100000  # per degree: about 1 m, below the finest data's detail
# (resolution letter, minimum area in km2 of shores kept)
LEVELS = [("c", 500), ("l", 20), ("i", 0)]
POLAR = 8


def gmt_start(gmt, folder, args):
    # GMT leaves its gmt.history in the current folder: give it a scratch one.
    return subprocess.Popen([gmt, "coast", "-R-180/180/-90/90", "-M"] + args,
                            stdout=subprocess.PIPE, cwd=folder)


def gmt_read(proc):
    out = proc.communicate()[0]
    if proc.returncode:
        sys.exit("make_geography: gmt failed")
    pieces = []
    cur = None
    for line in out.decode("ascii").splitlines():
        if line.startswith(">"):
            cur = (int(line.rsplit(None, 1)[1]), [])
            pieces.append(cur)
        elif line:
            a, b = line.split()
            cur[1].append((round(float(a) * UNITS), round(float(b) * UNITS)))
    return [p for p in pieces if len(p[1]) >= 2]


def key(p):
    lon = p[0]
    if lon >= 180 * UNITS:
        lon -= 360 * UNITS
    return (lon, p[1])


def unwrap(points):
    """Makes consecutive longitudes differ by less than 180 degrees."""
    out = [points[0]]
    for lon, lat in points[1:]:
        prev = out[-1][0]
        while lon - prev > 180 * UNITS:
            lon -= 360 * UNITS
        while prev - lon > 180 * UNITS:
            lon += 360 * UNITS
        out.append((lon, lat))
    return out


def join(pieces, rings):
    """Chains pieces whose end is another's start (same level). With `rings`
    every chain must close; otherwise the chains are polylines."""
    starts = collections.defaultdict(list)
    for i, (lvl, pts) in enumerate(pieces):
        starts[(lvl, key(pts[0]))].append(i)
    used = [False] * len(pieces)
    out = []
    for i, (lvl, pts) in enumerate(pieces):
        if used[i]:
            continue
        used[i] = True
        chain = list(pts)
        first = key(chain[0])
        while key(chain[-1]) != first:
            nxt = [j for j in starts.get((lvl, key(chain[-1])), ()) if not used[j]]
            if not nxt:
                break
            used[nxt[0]] = True
            chain.extend(pieces[nxt[0]][1][1:])
        closed = key(chain[-1]) == first
        if rings and not closed:
            sys.exit("make_geography: an open shoreline at %r" % (chain[-1],))
        out.append((lvl, closed, chain))
    return out


def varint(buf, v):
    while v >= 0x80:
        buf.append((v & 0x7F) | 0x80)
        v >>= 7
    buf.append(v)


def put_points(buf, pts):
    varint(buf, len(pts))
    x = y = 0
    for lon, lat in pts:
        for d in (lon - x, lat - y):
            varint(buf, (d << 1) if d >= 0 else ((-d << 1) - 1))
        x, y = lon, lat


def drop_repeats(pts):
    out = [pts[0]]
    for p in pts[1:]:
        if p != out[-1]:
            out.append(p)
    return out


def encode_level(shore_dump, border_dump):
    shores = join(gmt_read(shore_dump), True)
    borders = join(gmt_read(border_dump), False)
    buf = bytearray()
    rings = points = 0
    for lvl, _, chain in shores:
        pts = drop_repeats(unwrap(chain))
        flags = lvl
        turn = pts[-1][0] - pts[0][0]
        if turn != 0:
            # Once around the globe: the shore of a continent over a pole.
            if abs(turn) != 360 * UNITS or min(p[1] for p in pts) > 0:
                sys.exit("make_geography: a shore that does not close")
            flags |= POLAR
        else:
            pts = pts[:-1]  # the closing point repeats the first
        if len(pts) < 3:
            continue
        varint(buf, flags)
        put_points(buf, pts)
        rings += 1
        points += len(pts)
    lines = 0
    for _, _, chain in borders:
        pts = drop_repeats(unwrap(chain))
        if len(pts) < 2:
            continue
        put_points(buf, pts)
        lines += 1
        points += len(pts)
    return rings, lines, points, bytes(buf)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--gmt", default="gmt")
    args = ap.parse_args()
    # All dumps run at once; each is read as the conversion reaches it.
    with tempfile.TemporaryDirectory() as scratch:
        dumps = [(gmt_start(args.gmt, scratch, ["-D" + res, "-A%d" % area, "-W"]),
                  gmt_start(args.gmt, scratch, ["-D" + res, "-N1"])) for res, area in LEVELS]
        levels = [(res,) + encode_level(*d) for (res, _), d in zip(LEVELS, dumps)]
    head = struct.pack("<8sII", b"TSGEOG1\n", UNITS, len(levels))
    offset = len(head) + 24 * len(levels)
    table = b""
    for res, rings, lines, points, data in levels:
        table += struct.pack("<c3xIIIII", res.encode(), rings, lines, points, offset, len(data))
        offset += len(data)
    body = head + table + b"".join(level[-1] for level in levels)
    tmp = args.out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(body + struct.pack("<I", zlib.crc32(body) & 0xFFFFFFFF))
    os.replace(tmp, args.out)
    for res, rings, lines, points, data in levels:
        print("geography %s: %d shores, %d borders, %d points, %d bytes"
              % (res, rings, lines, points, len(data)))


if __name__ == "__main__":
    main()
