#!/usr/bin/env python3
"""A web-map tile server on the loopback interface for the renderer's tests.

Every tile is made on request and tells where it belongs: the tile is split
into 64 x 64 pixel cells in a checkerboard; a tile's colour family is picked
by (x mod 3, y mod 3), light and dark cells alternate. So a test that knows
the zoom level can tell, for any output pixel, which tile and which cell of
it the renderer put there.

    tile_server.py --port-file F [--log L]

The chosen port is written to F once the server listens. Each tile request
is appended to L as one line: "GET /z/x/y.png <status> inm=<If-None-Match>
ims=<If-Modified-Since>".

Behaviour is switched at run time by GET requests:
    /_mode/ok|404|500|garbage|slow   how tile requests are answered
    /_maxage/N                       Cache-Control max-age of tiles (default 86400)
    /_delay/SECONDS                  how long "slow" waits (default 30)
"""
import argparse
import http.server
import os
import re
import socketserver
import struct
import sys
import threading
import time
import zlib

CELL = 64
# (x mod 3, y mod 3) -> light colour; dark cells are the same at 45 %.
FAMILIES = [
    (255, 80, 80), (80, 230, 80), (80, 80, 255),
    (250, 250, 70), (250, 80, 250), (70, 250, 250),
    (255, 160, 40), (150, 40, 255), (200, 200, 200),
]


def cell_colour(x, y, cx, cy):
    light = FAMILIES[(y % 3) * 3 + (x % 3)]
    if (cx + cy) % 2 == 0:
        return light
    return tuple(int(c * 0.45) for c in light)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def tile_png(z, x, y):
    rows = []
    per_row = 256 // CELL
    for cy in range(per_row):
        row = b"".join(bytes(cell_colour(x, y, cx, cy)) * CELL for cx in range(per_row))
        rows.extend([row] * CELL)
    return png(256, 256, rows)


class State:
    mode = "ok"
    max_age = 86400
    delay = 30.0
    log_path = None
    lock = threading.Lock()
    # Last-Modified of every tile: the server's start.
    started = time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime())


def etag(z, x, y):
    return '"t%d-%d-%d"' % (z, x, y)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, status):
        if not State.log_path:
            return
        line = "%s %s %s inm=%s ims=%s ua=%s\n" % (
            self.command, self.path, status,
            self.headers.get("If-None-Match", ""),
            self.headers.get("If-Modified-Since", ""),
            self.headers.get("User-Agent", "").replace(" ", "_"))
        with State.lock, open(State.log_path, "a") as f:
            f.write(line)

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        m = re.fullmatch(r"/_(mode|maxage|delay)/([\w.]+)", self.path)
        if m:
            key, value = m.groups()
            if key == "mode":
                State.mode = value
            elif key == "maxage":
                State.max_age = int(value)
            else:
                State.delay = float(value)
            return self.answer(200, b"ok\n")
        m = re.fullmatch(r"/(\d+)/(\d+)/(\d+)\.png", self.path)
        if not m:
            self.record(404)
            return self.answer(404, b"no such tile\n")
        z, x, y = (int(v) for v in m.groups())
        if z > 30 or x >= 1 << z or y >= 1 << z:
            self.record(404)
            return self.answer(404, b"no such tile\n")
        mode = State.mode
        if mode in ("404", "500"):
            self.record(int(mode))
            return self.answer(int(mode), b"failed on purpose\n")
        if mode == "slow":
            self.record("slow")
            time.sleep(State.delay)
        tag = etag(z, x, y)
        common = [("Cache-Control", "max-age=%d" % State.max_age), ("ETag", tag),
                  ("Last-Modified", State.started)]
        if self.headers.get("If-None-Match") == tag:
            self.record(304)
            return self.answer(304, b"", common)
        if mode == "garbage":
            self.record("garbage")
            return self.answer(200, b"this is not a PNG" * 40,
                               [("Content-Type", "image/png")] + common)
        self.record(200)
        self.answer(200, tile_png(z, x, y), [("Content-Type", "image/png")] + common)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port-file", required=True)
    p.add_argument("--log")
    p.add_argument("--port", type=int, default=0)
    a = p.parse_args()
    State.log_path = a.log
    server = Server(("127.0.0.1", a.port), Handler)
    tmp = a.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, a.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
