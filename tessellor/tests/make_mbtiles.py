#!/usr/bin/env python3
"""Makes a tile pack (an MBTiles file) for the renderer's tests and benchmark
from a folder of z/x/y.png tiles, such as the renderer's cache after a map
from tile_server.py.

    make_mbtiles.py OUT --tiles DIR [--part I/N] [--format F] [--oversize Z/X/Y]
                    [--cut Z/X/Y] [--view]
    make_mbtiles.py OUT --foreign | --damaged

--part I/N keeps every N-th tile from the I-th (in z, x, y order), so that
the tiles can be split over several packs. --oversize makes that tile's blob
1.5 MB (a PNG head and padding), --cut keeps that tile's header whole and
cuts its picture data short (the first half of the file). --foreign writes a SQLite file of another
kind (a table of stations), --damaged a pack whose first page (the schema) is
overwritten after SQLite's own header.
Rows are numbered from the south (TMS), as MBTiles has them; the tiles go
into a deduplicating layout (a view over map and images) when --view is
given, the plain tiles table otherwise.
"""
import argparse
import os
import sqlite3
import sys


def tiles_in(folder):
    for z in sorted(os.listdir(folder), key=lambda s: (len(s), s)):
        if not z.isdigit():
            continue
        for x in sorted(os.listdir(os.path.join(folder, z)), key=lambda s: (len(s), s)):
            if not x.isdigit():
                continue
            for name in sorted(os.listdir(os.path.join(folder, z, x)), key=lambda s: (len(s), s)):
                y, ext = os.path.splitext(name)
                if ext == ".png" and y.isdigit():
                    yield int(z), int(x), int(y), os.path.join(folder, z, x, name)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("out")
    ap.add_argument("--tiles")
    ap.add_argument("--part", default="0/1")
    ap.add_argument("--format", default="png")
    ap.add_argument("--oversize")
    ap.add_argument("--cut")
    ap.add_argument("--view", action="store_true")
    ap.add_argument("--foreign", action="store_true")
    ap.add_argument("--damaged", action="store_true")
    args = ap.parse_args()
    if os.path.exists(args.out):
        os.remove(args.out)
    db = sqlite3.connect(args.out)
    if args.foreign:
        db.execute("CREATE TABLE stations (call TEXT, lat REAL, lon REAL)")
        db.execute("INSERT INTO stations VALUES ('N0CALL', 52.1, 5.2)")
        db.commit()
        db.close()
        return
    db.execute("CREATE TABLE metadata (name TEXT, value TEXT)")
    meta = {"name": "test pack", "type": "baselayer", "version": "1", "format": args.format}
    db.executemany("INSERT INTO metadata VALUES (?, ?)", meta.items())
    if args.view:
        db.executescript("""
            CREATE TABLE map (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER,
                              tile_id TEXT);
            CREATE UNIQUE INDEX map_index ON map (zoom_level, tile_column, tile_row);
            CREATE TABLE images (tile_data BLOB, tile_id TEXT);
            CREATE UNIQUE INDEX images_id ON images (tile_id);
            CREATE VIEW tiles AS SELECT map.zoom_level AS zoom_level,
                map.tile_column AS tile_column, map.tile_row AS tile_row,
                images.tile_data AS tile_data
                FROM map JOIN images ON images.tile_id = map.tile_id;""")
    else:
        db.executescript("""
            CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER,
                                tile_data BLOB);
            CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row);""")
    first, every = (int(v) for v in args.part.split("/"))
    count = 0
    for i, (z, x, y, path) in enumerate(tiles_in(args.tiles) if args.tiles else []):
        if i % every != first:
            continue
        with open(path, "rb") as f:
            data = f.read()
        if args.oversize == "%d/%d/%d" % (z, x, y):
            data = data[:33] + bytes(1536 * 1024)
        if args.cut == "%d/%d/%d" % (z, x, y):
            data = data[:max(41, len(data) // 2)]
        row = (1 << z) - 1 - y
        if args.view:
            tile_id = "%d-%d-%d" % (z, x, y)
            db.execute("INSERT INTO map VALUES (?, ?, ?, ?)", (z, x, row, tile_id))
            db.execute("INSERT INTO images VALUES (?, ?)", (data, tile_id))
        else:
            db.execute("INSERT INTO tiles VALUES (?, ?, ?, ?)", (z, x, row, data))
        count += 1
    db.commit()
    db.close()
    if args.damaged:
        # SQLite's 100-byte header stays; the schema after it is scribbled over.
        with open(args.out, "r+b") as f:
            f.seek(100)
            f.write(b"\xa5" * 3000)
    print(count)


if __name__ == "__main__":
    sys.exit(main())
