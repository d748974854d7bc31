#!/usr/bin/env python3
"""The demo's map session: maphost plays UI-View32 under Wine, finds the map
server through its entry in the host's Maps folder, and asks for a map after
each step a person would take. After every step the picture box, with the
host's stations drawn on it, is saved as a PNG.

    demo_session.py OUT_DIR MAPHOST_WIN

Prints one readable summary per step and writes OUT_DIR/session.json (the
requests, maphost's answers, the PNG files and the times) for the demo's test.
Wine's environment (WINEPREFIX, ...) comes from the caller.
"""
import json
import ntpath
import os
import select
import subprocess
import sys
import time

# Western Europe around the North Sea: Amsterdam, London, Paris and the
# ship are on it, and on the zoomed and panned maps that follow.
REGION = (-4.0, 56.0, 10.0, 46.0)  # west, north, east, south
# Amsterdam and its surroundings, about 27 km across: a town's scale.
TOWN = (4.693, 52.523, 5.093, 52.223)
# The town of the synthetic landscape in the test map file
# (tessellor/tests/mapfiles/synthetic-v5.map), drawn from the file alone: an
# offline street map, about 4 km across.
STREETS = (8.03, 50.095, 8.09, 50.055)
START_SIZE = (640, 480)
RESIZED = (800, 600)
TIMEOUT_S = 180


class Host:
    def __init__(self, maphost_win, cwd):
        self.proc = subprocess.Popen(
            ["wine", maphost_win, "--script", "-"], cwd=cwd, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def send(self, call):
        line = json.dumps(call) + "\n"
        begin = time.monotonic()
        self.proc.stdin.write(line.encode())
        self.proc.stdin.flush()
        ready, _, _ = select.select([self.proc.stdout], [], [], TIMEOUT_S)
        answer = self.proc.stdout.readline() if ready else b""
        seconds = time.monotonic() - begin
        if not answer:
            raise SystemExit("demo: maphost gave no answer to %s" % line.strip())
        return json.loads(answer), seconds

    def close(self):
        self.proc.stdin.close()
        try:
            return self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.wait()


def must(answer, what):
    err = answer.get("error")
    if err:
        raise SystemExit("demo: %s failed: error %s: %s" % (what, err["number"], err["description"]))
    for box in answer.get("boxes") or []:
        print("      message box %r: %r" % (box.get("caption"), box.get("text")))
    return answer


def degrees(v, pos, neg):
    text = ("%.2f" % abs(v)).rstrip("0").rstrip(".")
    return "%s°%s" % (text, "" if v == 0 else (pos if v > 0 else neg))


def area_text(west, north, east, south):
    return "%s to %s, %s to %s" % (degrees(west, "E", "W"), degrees(east, "E", "W"),
                                   degrees(north, "N", "S"), degrees(south, "N", "S"))


def shown_area(answer):
    """The corners the server announced last: west, north, east, south."""
    signals = answer.get("signals") or []
    if not signals:
        return None
    left, right, top, bottom, _ = signals[-1]
    return (left, top, right, bottom)


def resized_area(area, old, new):
    """The same centre and scale on a box of another size, within the world."""
    west, north, east, south = area
    width = min((east - west) / old[0] * new[0], 360.0)
    height = min((north - south) / old[1] * new[1], 180.0)
    west = min(max((west + east) / 2 - width / 2, -180.0), 180.0 - width)
    north = max(min((north + south) / 2 + height / 2, 90.0), -90.0 + height)
    return (west, north, west + width, north - height)


def use_map_files():
    """The renderer's settings as a user leaves them who chose the source
    "Offline map files", named the town's map file and kept the degree grid
    alone (the locator grid's labels would crowd the town's names)."""
    ini, map_file = os.environ.get("ZEMTAR_RENDERER_INI"), os.environ.get("ZEMTAR_DEMO_MAP_FILE")
    if not ini or not map_file:
        raise SystemExit("demo: ZEMTAR_RENDERER_INI and ZEMTAR_DEMO_MAP_FILE are needed")
    with open(ini, "w", newline="") as f:
        f.write("[Tiles]\r\nSource=mapfiles\r\n[Map]\r\nOfflineOnly=1\r\nGrid=degrees\r\n"
                "MapFiles=%s\r\n" % map_file)


def main():
    out, maphost_win = sys.argv[1], sys.argv[2]
    shown_root = os.path.relpath(out)
    host = Host(maphost_win, os.environ.get("ZEMTAR_MAPHOST_DIR", "."))
    try:
        created = must(host.send(["host.create_from_entry"])[0], "finding the map server")
        print("   the host's Maps folder lists %s; entry file %s names %s" % (
            ", ".join('"%s"' % t for t in created["entries"]), '"%s"' % created["entry"],
            created["progid"]))
        must(host.send(["host.caption", "UI-View32 - N0CALL"])[0], "setting the caption")
        must(host.send(["host.size", *START_SIZE])[0], "sizing the picture box")
        must(host.send(["Initialize", "N0CALL"])[0], "Initialize")
        features = must(host.send(["GetSupportedFeatures"])[0], "GetSupportedFeatures")
        captions = features["args"][8] or []
        magnify = next((i for i, c in enumerate(captions) if "2" in c and "magnif" in c.lower()), None)
        if magnify is None:
            raise SystemExit("demo: the special menu has no 'magnify * 2' entry: %r" % captions)
        placed = must(host.send(["host.stations"])[0], "placing the stations")

        steps = [
            ("world", "Whole world", ["ZoomAll"]),
            ("western-europe", "Western Europe", ["DrawMapFromCorners", *REGION]),
            ("zoom-in", "Zoom in", ["ZoomIn"]),
            ("pan-north-east", "Pan north-east", ["ZoomPan", 6]),
            ("town", "Amsterdam and its surroundings", ["DrawMapFromCorners", *TOWN]),
            ("magnify-x2", "Special menu: %s" % captions[magnify], ["SpecialMenuOption", magnify]),
            ("resize", "Resize to %d x %d" % RESIZED, None),
            ("offline-streets", "A town from an offline map file (source: Offline map files)",
             ["DrawMapFromCorners", *STREETS]),
        ]
        session = {"steps": [], "stations": placed["stations"]}
        area, size = None, START_SIZE
        for n, (name, title, call) in enumerate(steps, 1):
            if name == "offline-streets":
                use_map_files()
            if call is None:
                must(host.send(["host.size", *RESIZED])[0], "resizing the picture box")
                call = ["ResizeMap", *resized_area(area, size, RESIZED)]
                size = RESIZED
            answer, seconds = host.send(call)
            must(answer, call[0])
            if answer.get("result") is not True:
                raise SystemExit("demo: %s answered %r" % (call[0], answer.get("result")))
            area = shown_area(answer) or area
            png = os.path.join(out, "%02d-%s.png" % (n, name))
            saved = must(host.send(["host.save", png])[0], "saving the picture")
            pic = saved["picture"]
            print("%d. %s: %s; %d × %d px; %.1f s; wrote %s" % (
                n, title, area_text(*area), pic["width"], pic["height"], seconds,
                json.dumps(os.path.join(shown_root, os.path.basename(png)))))
            session["steps"].append({"name": name, "request": call, "answer": answer,
                                     "png": png, "picture": pic, "seconds": seconds})
        must(host.send(["host.release"])[0], "releasing the server")
    finally:
        host.close()
    with open(os.path.join(out, "session.json"), "w") as f:
        json.dump(session, f, indent=1)


if __name__ == "__main__":
    main()
