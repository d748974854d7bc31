#!/usr/bin/python3
"""Writes the OpenStreetMap data the test map files are made from, with
pyosmium (Debian's python3-pyosmium, which only Debian's own /usr/bin/python3
imports).

  make_osm.py synthetic OUT.osm.pbf FEATURES.json
      A small made-up landscape whose every feature sits at a known place; the
      same coordinates go to FEATURES.json for the tests to check placement.
  make_osm.py neighbour OUT.osm.pbf
      The next file to the north-east, overlapping the landscape's corner
      (NEIGHBOUR): a forest over all of it and one road through it, for maps
      that draw two files where they overlap.
  make_osm.py bench OUT.osm.pbf [STREETS]
      A dense county of named streets for the renderer's benchmark.

Coordinates are whole microdegrees, the map files' own resolution, so a
vertex that the writer keeps comes back exactly."""
import json
import math
import os
import random
import sys

import osmium

# The synthetic area: 0.20 degrees of longitude by 0.15 of latitude.
SOUTH, WEST, NORTH, EAST = 50.000000, 8.000000, 50.150000, 8.200000
# Its neighbour's, over its north-east corner (50.10..50.15 N, 8.15..8.20 E).
NEIGHBOUR = (50.100000, 8.150000, 50.200000, 8.300000)


class Builder:
    """Nodes, ways and relations with ids handed out in order, written in
    the order osmium wants them (nodes, then ways, then relations)."""

    def __init__(self):
        self.nodes, self.ways, self.relations = [], [], []
        self.next_node = self.next_way = self.next_relation = 1

    def node(self, lat, lon, tags=None):
        nid = self.next_node
        self.next_node += 1
        self.nodes.append(osmium.osm.mutable.Node(
            id=nid, version=1, visible=True, changeset=1, timestamp="2024-01-01T00:00:00Z",
            uid=1, user="fixture", location=osmium.osm.Location(lon, lat), tags=tags or {}))
        return nid

    def way(self, points, tags=None, closed=False):
        refs = [self.node(lat, lon) for lat, lon in points]
        if closed:
            refs.append(refs[0])
        wid = self.next_way
        self.next_way += 1
        self.ways.append(osmium.osm.mutable.Way(
            id=wid, version=1, visible=True, changeset=1, timestamp="2024-01-01T00:00:00Z",
            uid=1, user="fixture", nodes=refs, tags=tags or {}))
        return wid

    def relation(self, members, tags):
        rid = self.next_relation
        self.next_relation += 1
        self.relations.append(osmium.osm.mutable.Relation(
            id=rid, version=1, visible=True, changeset=1, timestamp="2024-01-01T00:00:00Z",
            uid=1, user="fixture", members=members, tags=tags))
        return rid

    def write(self, path, box):
        header = osmium.io.Header()
        header.add_box(osmium.osm.Box(osmium.osm.Location(box[1], box[0]),
                                      osmium.osm.Location(box[3], box[2])))
        header.set("generator", "tessellor fixtures")
        if os.path.exists(path):
            os.remove(path)  # osmium refuses to write over a file
        writer = osmium.SimpleWriter(path, 4 << 20, header)
        try:
            for n in self.nodes:
                writer.add_node(n)
            for w in self.ways:
                writer.add_way(w)
            for r in self.relations:
                writer.add_relation(r)
        finally:
            writer.close()


def multipolygon(b, outer, inners, tags):
    """A multipolygon relation of one outer ring and its holes; the rings are
    untagged closed ways."""
    members = [("w", b.way(outer, closed=True), "outer")]
    for inner in inners:
        members.append(("w", b.way(inner, closed=True), "inner"))
    return b.relation(members, dict(tags, type="multipolygon"))


def octagon(lat, lon, r_lat):
    """Eight vertices around (lat, lon), r_lat degrees of latitude from it
    and as many metres east and west (longitude scaled by cos(lat)),
    rounded to microdegrees."""
    r_lon = r_lat / math.cos(math.radians(lat))
    pts = []
    for k in range(8):
        a = math.radians(45 * k + 22.5)
        pts.append((round(lat + r_lat * math.sin(a), 6), round(lon + r_lon * math.cos(a), 6)))
    return pts


def synthetic(out_pbf, out_json):
    b = Builder()
    features = []

    def record(kind, tags, **geometry):
        features.append(dict(kind=kind, tags=tags, **geometry))

    def point(lat, lon, tags):
        b.node(lat, lon, tags)
        record("point", tags, lat=lat, lon=lon)

    def line(points, tags):
        b.way(points, tags)
        record("line", tags, points=[list(p) for p in points])

    def area(points, tags):
        b.way(points, tags, closed=True)
        record("area", tags, outer=[list(p) for p in points])

    def area_with_holes(outer, inners, tags):
        multipolygon(b, outer, inners, tags)
        record("multipolygon", tags, outer=[list(p) for p in outer],
               inners=[[list(p) for p in ring] for ring in inners])

    # Places: an accented German name, a Cyrillic one, a Greek one. The
    # name:xx tags give the two-language file its translations.
    point(50.075000, 8.060000, {"place": "town", "name": "Kölnbrück", "population": "54321",
                                "name:en": "Cologne Bridge", "name:fr": "Pont-de-Cologne",
                                "name:ru": "Кёльнбрюк"})
    point(50.125000, 8.165000, {"place": "village", "name": "Берёзово", "population": "1200",
                                "name:en": "Beryozovo", "name:de": "Birkenau"})
    point(50.020000, 8.170000, {"place": "hamlet", "name": "Άγιος Νικόλαος",
                                "name:en": "Agios Nikolaos"})
    # A peak and its contour lines (closed rings, higher ones inside), plus
    # one open contour line along the south whose height is not a whole
    # number (so a file with tag values holds it as a float, the others as
    # short integers).
    point(50.040000, 8.130000, {"natural": "peak", "name": "Hoher Kopf", "ele": "812"})
    for ele, r in ((700, 0.012), (750, 0.008), (800, 0.004)):
        pts = octagon(50.040000, 8.130000, r)
        b.way(pts, {"contour": "elevation", "ele": str(ele)}, closed=True)
        record("line", {"contour": "elevation", "ele": str(ele)},
               points=[list(p) for p in pts + [pts[0]]])
    line([(50.022000, 8.105000), (50.024000, 8.130000), (50.022000, 8.155000)],
         {"contour": "elevation", "ele": "652.5"})

    # Roads of each class.
    line([(50.010000, 8.000000), (50.010000, 8.100000), (50.015000, 8.200000)],
         {"highway": "motorway", "ref": "A 61", "lanes": "3"})
    line([(50.000000, 8.060000), (50.075000, 8.060000), (50.150000, 8.070000)],
         {"highway": "primary", "name": "Hauptstraße", "ref": "B 9"})
    line([(50.060000, 8.000000), (50.090000, 8.100000), (50.125000, 8.165000)],
         {"highway": "secondary", "name": "Ringstraße", "ref": "L 3020"})
    line([(50.072000, 8.050000), (50.072000, 8.070000)],
         {"highway": "residential", "name": "Lindenstraße"})
    line([(50.070000, 8.055000), (50.080000, 8.055000)],
         {"highway": "residential", "name": "Schillerweg"})
    line([(50.078000, 8.050000), (50.078000, 8.070000)],
         {"highway": "residential", "name": "Gänsemarkt"})
    line([(50.123000, 8.160000), (50.127000, 8.170000)],
         {"highway": "residential", "name": "улица Ленина"})
    line([(50.090000, 8.040000), (50.090000, 8.050000)],
         {"highway": "residential", "name": "Brückenweg", "bridge": "yes", "layer": "1"})
    # This one runs on beyond the north-east corner: the file keeps the part
    # of it in its edge tiles, outside the bounds, which is not to be drawn.
    line([(50.140000, 8.150000), (50.160000, 8.210000), (50.170000, 8.240000)],
         {"highway": "tertiary", "name": "Außenweg"})
    line([(50.100000, 8.120000), (50.110000, 8.140000)],
         {"highway": "track", "tracktype": "grade2", "surface": "gravel"})
    line([(50.105000, 8.125000), (50.112000, 8.128000)],
         {"highway": "path", "name": "Waldpfad"})

    # Water: a river through the area and a lake with an island. The
    # island, like the forest's clearing, lies inside one tile of zoom 14
    # (8.020020..8.041992 E, 50.106488..50.120578 N; the clearing's:
    # 8.107910..8.129883 E), so that the writer, which cuts areas at tile
    # edges, keeps it as a hole there rather than cutting round it.
    line([(50.150000, 8.020000), (50.120000, 8.040000), (50.090000, 8.045000),
          (50.060000, 8.075000), (50.030000, 8.090000), (50.000000, 8.110000)],
         {"waterway": "river", "name": "Wendel"})
    area_with_holes([(50.100000, 8.005000), (50.100000, 8.035000), (50.118000, 8.035000),
                     (50.118000, 8.005000)],
                    [[(50.109000, 8.024000), (50.109000, 8.032000), (50.115000, 8.032000),
                      (50.115000, 8.024000)]],
                    {"natural": "water", "name": "Blausee"})

    # A forest with a clearing, a town's residential land, a park.
    area_with_holes([(50.095000, 8.105000), (50.095000, 8.155000), (50.115000, 8.160000),
                     (50.120000, 8.130000), (50.115000, 8.105000)],
                    [[(50.108000, 8.112000), (50.108000, 8.126000), (50.114000, 8.126000),
                      (50.114000, 8.112000)]],
                    {"landuse": "forest", "name": "Stadtwald"})
    area([(50.068000, 8.045000), (50.068000, 8.075000), (50.085000, 8.075000),
          (50.085000, 8.045000)], {"landuse": "residential"})
    area([(50.076000, 8.063000), (50.076000, 8.068000), (50.079000, 8.068000),
          (50.079000, 8.063000)], {"leisure": "park", "name": "Stadtpark"})

    # Buildings near the town centre, about 20 m across.
    area([(50.073000, 8.061000), (50.073000, 8.061400), (50.073300, 8.061400),
          (50.073300, 8.061000)], {"building": "yes", "name": "Rathaus",
                                   "addr:housenumber": "1"})
    area([(50.073500, 8.062000), (50.073500, 8.062300), (50.073700, 8.062300),
          (50.073700, 8.062000)], {"building": "house", "addr:housenumber": "12a"})
    area([(50.074000, 8.061000), (50.074000, 8.061300), (50.074200, 8.061300),
          (50.074200, 8.061000)], {"building": "yes"})

    # A railway and a national border.
    line([(50.000000, 8.150000), (50.060000, 8.100000), (50.150000, 8.095000)],
         {"railway": "rail", "name": "Wendeltalbahn"})
    line([(50.000000, 8.185000), (50.060000, 8.180000), (50.150000, 8.190000)],
         {"boundary": "administrative", "admin_level": "2"})

    b.write(out_pbf, (SOUTH, WEST, NORTH, EAST))
    with open(out_json, "w", encoding="utf-8") as f:
        # One feature a line: short enough to read, and a change shows as
        # the one line it touches.
        f.write('{"bounds": %s,\n "features": [\n' % json.dumps(
            {"south": SOUTH, "west": WEST, "north": NORTH, "east": EAST}))
        f.write(",\n".join("  " + json.dumps(x, ensure_ascii=False) for x in features))
        f.write("\n ]}\n")


def neighbour(out_pbf):
    south, west, north, east = NEIGHBOUR
    b = Builder()
    b.way([(south, west), (south, east), (north, east), (north, west)],
          {"landuse": "forest", "name": "Nachbarwald"}, closed=True)
    b.way([(50.130000, 8.150000), (50.130000, 8.300000)],
          {"highway": "primary", "name": "Grenzstraße"})
    b.write(out_pbf, NEIGHBOUR)


def bench(out_pbf, streets):
    """A county of named streets: a jittered grid of short residential
    streets, some tertiary and secondary roads, a few primaries, with a
    fixed seed so each run writes the same data."""
    south, west, north, east = 50.000000, 8.000000, 50.400000, 8.600000
    rnd = random.Random(20241214)
    b = Builder()
    classes = [("residential", 0.80), ("tertiary", 0.12), ("secondary", 0.06),
               ("primary", 0.02)]
    names = ["Ahorn", "Birken", "Buchen", "Eichen", "Erlen", "Eschen", "Fichten", "Linden",
             "Tannen", "Ulmen", "Rosen", "Mühlen", "Schul", "Kirch", "Garten", "Berg",
             "Wiesen", "Feld", "Brunnen", "Markt"]
    suffixes = ["straße", "weg", "gasse", "allee", "ring", "pfad"]
    cols = int(math.sqrt(streets * (east - west) / (north - south)))
    rows = (streets + cols - 1) // cols
    dlat, dlon = (north - south) / rows, (east - west) / cols
    made = 0
    for r in range(rows):
        for c in range(cols):
            if made == streets:
                break
            lat0 = south + (r + 0.5) * dlat
            lon0 = west + (c + 0.5) * dlon
            k = rnd.random()
            for cls, share in classes:
                if k < share:
                    break
                k -= share
            n = rnd.randint(2, 5)
            horizontal = (r + c) % 2 == 0
            pts = []
            for i in range(n):
                t = i / (n - 1) - 0.5
                if horizontal:
                    lat, lon = lat0 + rnd.uniform(-0.2, 0.2) * dlat, lon0 + t * 0.9 * dlon
                else:
                    lat, lon = lat0 + t * 0.9 * dlat, lon0 + rnd.uniform(-0.2, 0.2) * dlon
                pts.append((round(lat, 6), round(lon, 6)))
            name = "%s%s %d" % (rnd.choice(names), rnd.choice(suffixes), made)
            b.way(pts, {"highway": cls, "name": name})
            made += 1
    b.write(out_pbf, (south, west, north, east))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "synthetic":
        synthetic(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "neighbour":
        neighbour(sys.argv[2])
    elif len(sys.argv) in (3, 4) and sys.argv[1] == "bench":
        bench(sys.argv[2], int(sys.argv[3]) if len(sys.argv) == 4 else 200000)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
