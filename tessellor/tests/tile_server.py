#!/usr/bin/env python3
"""A web-map tile server on the loopback interface for the renderer's tests.

Every tile is made on request and tells where it belongs: the tile is split
into 64 x 64 pixel cells in a checkerboard; a tile's colour family is picked
by (x mod 3, y mod 3), light and dark cells alternate. So a test that knows
the zoom level can tell, for any output pixel, which tile and which cell of
it the renderer put there.

    tile_server.py --port-file F [--log L] [--cert C --key K]

The chosen port is written to F once the server listens. With --cert and
--key it speaks HTTPS only (PEM files; the certificate chain as C holds it)
and answers the switches below also on a plain port, written to F after the
first.
Each tile request is appended to L as one line: "GET /z/x/y.png <status>
inm=<If-None-Match> ims=<If-Modified-Since> conn=<connection number>
ua=<User-Agent>".

Tiles are made once and kept, as a real server serves rendered tiles from
its cache. Each answer goes out in one write on a socket without Nagle's delay, as a
real tile server's does, so that a client's delayed acknowledgement does not
add 40 ms per tile; /_latency/ adds a chosen wait instead.

Behaviour is switched at run time by GET requests:
    /_mode/M          how tile requests are answered:
        ok            the tile
        404 403 429 500 503   that error status (429 and 503 with the
                      Retry-After of /_retryafter/ when one is set)
        redirect-loop a 302 to the address asked for
        jpeg          a JPEG tile of one colour (30, 120, 200)
        garbage       200 with a body that is no picture
        slow          the tile after /_delay/ seconds
        trickle       the tile's headers, then its body one byte per 0.2 s
        cut           Content-Length of the tile, 12 bytes fewer, then close
        cut-chunked   chunked, the tile less its last 12 bytes, then close
                      without the last chunk
        cut-in-chunk  chunked, one chunk of the whole tile's size, of which
                      the tile less its last 12 bytes come, then close
                      (the three cut modes send /_cut/ bytes when it is set)
        bomb          a PNG claiming 60000 x 60000 pixels, /_bomb/ bytes long
        bomb-chunked  the same without a length (chunked)
        bomb-close    the same without a length, ended by closing
        huge-length   Content-Length: 200000000 and 64 KB, then waits
    /_maxage/N        Cache-Control max-age of tiles (default 86400)
    /_delay/SECONDS   how long "slow" waits (default 30)
    /_latency/MS      added before every tile answer (default 0)
    /_bomb/BYTES      the size of a bomb's body (default 4 MB)
    /_cut/BYTES       the bytes of the tile the cut modes send (-1: all but
                      the last 12, the default)
    /_retryafter/V    Retry-After of 429 and 503 answers, URL-encoded (seconds
                      or an HTTP date); empty: none
    /_stats           "opened N max_open M": connections that asked for
                      tiles, and the most of them open at once
"""
import argparse
import functools
import http.server
import os
import re
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import zlib

CELL = 64
# (x mod 3, y mod 3) -> light colour; dark cells are the same at 45 %.
FAMILIES = [
    (255, 80, 80), (80, 230, 80), (80, 80, 255),
    (250, 250, 70), (250, 80, 250), (70, 250, 250),
    (255, 160, 40), (150, 40, 255), (200, 200, 200),
]
REASONS = {200: "OK", 302: "Found", 304: "Not Modified", 403: "Forbidden", 404: "Not Found",
           429: "Too Many Requests", 500: "Internal Server Error", 503: "Service Unavailable"}


def cell_colour(x, y, cx, cy):
    light = FAMILIES[(y % 3) * 3 + (x % 3)]
    if (cx + cy) % 2 == 0:
        return light
    return tuple(int(c * 0.45) for c in light)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(width, height, rows):
    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


@functools.lru_cache(maxsize=4096)
def tile_png(z, x, y):
    rows = []
    per_row = 256 // CELL
    for cy in range(per_row):
        row = b"".join(bytes(cell_colour(x, y, cx, cy)) * CELL for cx in range(per_row))
        rows.extend([row] * CELL)
    return png(256, 256, rows)


def solid_jpeg(rgb, side=256):
    """A baseline JPEG of one colour, side x side: every 8 x 8 block of each
    of Y, Cb and Cr is its DC value alone, with Huffman tables holding only
    the codes used."""
    r, g, b = rgb
    ycc = (0.299 * r + 0.587 * g + 0.114 * b,
           128 - 0.168736 * r - 0.331264 * g + 0.5 * b,
           128 + 0.5 * r - 0.418688 * g - 0.081312 * b)
    dcs = [8 * (round(v) - 128) for v in ycc]  # all quantisers 1
    cats = sorted({abs(d).bit_length() for d in dcs} | {0})

    def segment(marker, data):
        return struct.pack(">BBH", 0xFF, marker, len(data) + 2) + data

    def bits_table(symbols, length):
        counts = [0] * 16
        counts[length - 1] = len(symbols)
        return bytes(counts) + bytes(symbols)

    # Codes of one length, none of them all ones (which JPEG reserves).
    dc_length = len(cats).bit_length()
    dc_code = {c: format(i, "0%db" % dc_length) for i, c in enumerate(cats)}
    bits = []
    for n in range((side // 8) ** 2):
        for comp in range(3):
            diff = dcs[comp] if n == 0 else 0
            cat = abs(diff).bit_length()
            bits.append(dc_code[cat])
            if cat:
                bits.append(format(diff if diff > 0 else diff + (1 << cat) - 1, "0%db" % cat))
            bits.append("0")  # end of block: the AC table's one code
    stream = "".join(bits)
    stream += "1" * (-len(stream) % 8)
    data = bytearray()
    for i in range(0, len(stream), 8):
        byte = int(stream[i:i + 8], 2)
        data.append(byte)
        if byte == 0xFF:
            data.append(0)
    return (b"\xff\xd8" +
            segment(0xDB, b"\x00" + bytes([1] * 64)) +
            segment(0xC0, struct.pack(">BHHB", 8, side, side, 3) +
                    b"".join(bytes([c, 0x11, 0]) for c in (1, 2, 3))) +
            segment(0xC4, b"\x00" + bits_table(cats, dc_length)) +
            segment(0xC4, b"\x10" + bits_table([0], 1)) +
            segment(0xDA, b"\x03" + b"".join(bytes([c, 0]) for c in (1, 2, 3)) + b"\x00\x3f\x00") +
            bytes(data) + b"\xff\xd9")


JPEG_COLOUR = (30, 120, 200)


def bomb_png(size):
    """About `size` bytes of PNG whose header claims 60000 x 60000 pixels and
    whose data inflates to zeros ~1000 times its size."""
    c = zlib.compressobj(9)
    head = c.compress(bytes(1 << 20)) + c.flush(zlib.Z_FULL_FLUSH)
    block = c.compress(bytes(1 << 20)) + c.flush(zlib.Z_FULL_FLUSH)
    data = head + block * max(0, (size - len(head)) // len(block))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", 60000, 60000, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", data))


class State:
    mode = "ok"
    max_age = 86400
    delay = 30.0
    latency = 0.0
    bomb_size = 4 << 20
    cut = -1
    retry_after = ""
    log_path = None
    lock = threading.Lock()
    connections = 0    # numbers handed out
    opened = 0         # connections that asked for a tile
    open_now = 0
    max_open = 0
    # Last-Modified of every tile: the server's start.
    started = time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime())


def etag(z, x, y):
    return '"t%d-%d-%d"' % (z, x, y)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.server.tls:
            # The handshake runs here, in the connection's own thread; a
            # client that refuses the certificate ends the connection.
            self.request = self.server.tls.wrap_socket(self.request, server_side=True)
        with State.lock:
            State.connections += 1
            self.number = State.connections
        self.asked_tiles = False
        super().setup()

    def finish(self):
        try:
            super().finish()
        finally:
            if self.asked_tiles:
                with State.lock:
                    State.open_now -= 1

    def log_message(self, *args):
        pass

    def record(self, status):
        if not self.asked_tiles:
            self.asked_tiles = True
            with State.lock:
                State.opened += 1
                State.open_now += 1
                State.max_open = max(State.max_open, State.open_now)
        if not State.log_path:
            return
        line = "%s %s %s inm=%s ims=%s conn=%d ua=%s\n" % (
            self.command, self.path, status,
            self.headers.get("If-None-Match", ""),
            self.headers.get("If-Modified-Since", ""),
            self.number,
            self.headers.get("User-Agent", "").replace(" ", "_"))
        with State.lock, open(State.log_path, "a") as f:
            f.write(line)

    def head(self, status, headers, length=None):
        lines = ["HTTP/1.1 %d %s" % (status, REASONS.get(status, "Status")),
                 "Date: " + self.date_time_string()]
        lines += ["%s: %s" % kv for kv in headers]
        if length is not None:
            lines.append("Content-Length: %d" % length)
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")

    def answer(self, status, body=b"", headers=()):
        out = self.head(status, headers, len(body))
        if self.command != "HEAD":
            out += body
        self.wfile.write(out)

    def chunked(self, body, last):
        out = self.head(200, [("Content-Type", "image/png"), ("Transfer-Encoding", "chunked")])
        for i in range(0, len(body), 16384):
            piece = body[i:i + 16384]
            out += b"%x\r\n" % len(piece) + piece + b"\r\n"
        if last:
            out += b"0\r\n\r\n"
        self.wfile.write(out)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        m = re.fullmatch(r"/_retryafter/(.*)", self.path)
        if m:
            State.retry_after = urllib.parse.unquote(m.group(1))
            return self.answer(200, b"ok\n")
        m = re.fullmatch(r"/_(mode|maxage|delay|latency|bomb|cut)/([\w.-]+)", self.path)
        if m:
            key, value = m.groups()
            if key == "mode":
                State.mode = value
            elif key == "maxage":
                State.max_age = int(value)
            elif key == "delay":
                State.delay = float(value)
            elif key == "latency":
                State.latency = float(value) / 1000
            elif key == "cut":
                State.cut = int(value)
            else:
                State.bomb_size = int(value)
            return self.answer(200, b"ok\n")
        if self.path == "/_stats":
            with State.lock:
                text = "opened %d max_open %d\n" % (State.opened, State.max_open)
            return self.answer(200, text.encode())
        m = re.fullmatch(r"/(\d+)/(\d+)/(\d+)\.png", self.path)
        if not m:
            self.record(404)
            return self.answer(404, b"no such tile\n")
        z, x, y = (int(v) for v in m.groups())
        if z > 30 or x >= 1 << z or y >= 1 << z:
            self.record(404)
            return self.answer(404, b"no such tile\n")
        if State.latency:
            time.sleep(State.latency)
        mode = State.mode
        if mode in ("404", "403", "429", "500", "503"):
            self.record(int(mode))
            wait = [("Retry-After", State.retry_after)] if State.retry_after and mode in (
                "429", "503") else []
            return self.answer(int(mode), b"failed on purpose\n", wait)
        if mode == "redirect-loop":
            self.record(302)
            return self.answer(302, b"", [("Location", self.path)])
        if mode == "slow":
            self.record("slow")
            time.sleep(State.delay)
        tag = etag(z, x, y)
        common = [("Cache-Control", "max-age=%d" % State.max_age), ("ETag", tag),
                  ("Last-Modified", State.started)]
        if self.headers.get("If-None-Match") == tag:
            self.record(304)
            return self.answer(304, b"", common)
        tile = tile_png(z, x, y)
        if mode == "jpeg":
            self.record("jpeg")
            return self.answer(200, solid_jpeg(JPEG_COLOUR),
                               [("Content-Type", "image/jpeg")] + common)
        if mode == "garbage":
            self.record("garbage")
            return self.answer(200, b"this is not a PNG" * 40,
                               [("Content-Type", "image/png")] + common)
        if mode == "trickle":
            self.record("trickle")
            self.wfile.write(self.head(200, [("Content-Type", "image/png")] + common, len(tile)))
            for i in range(len(tile)):
                self.wfile.write(tile[i:i + 1])
                time.sleep(0.2)
            return
        sent = tile[:State.cut] if State.cut >= 0 else tile[:-12]
        if mode == "cut":
            self.record("cut")
            self.wfile.write(self.head(200, [("Content-Type", "image/png")] + common, len(tile))
                             + sent)
            self.close_connection = True
            return
        if mode == "cut-chunked":
            self.record("cut-chunked")
            self.chunked(sent, last=False)
            self.close_connection = True
            return
        if mode == "cut-in-chunk":
            self.record("cut-in-chunk")
            self.wfile.write(
                self.head(200, [("Content-Type", "image/png"), ("Transfer-Encoding", "chunked")]) +
                b"%x\r\n" % len(tile) + sent)
            self.close_connection = True
            return
        if mode in ("bomb", "bomb-chunked", "bomb-close"):
            self.record(mode)
            body = bomb_png(State.bomb_size)
            if mode == "bomb":
                self.answer(200, body, [("Content-Type", "image/png")] + common)
            elif mode == "bomb-chunked":
                self.chunked(body, last=True)
            else:
                self.wfile.write(self.head(200, [("Content-Type", "image/png"),
                                                 ("Connection", "close")]) + body)
                self.close_connection = True
            return
        if mode == "huge-length":
            self.record(mode)
            self.wfile.write(self.head(200, [("Content-Type", "image/png")], 200000000) +
                             bytes(65536))
            time.sleep(30)
            self.close_connection = True
            return
        self.record(200)
        self.answer(200, tile, [("Content-Type", "image/png")] + common)

    def handle(self):
        try:
            super().handle()
        except (ConnectionError, ssl.SSLError, OSError):
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    tls = None

    def handle_error(self, request, client_address):
        # A client that refuses the certificate or hangs up is no error here.
        pass


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port-file", required=True)
    p.add_argument("--log")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--cert")
    p.add_argument("--key")
    a = p.parse_args()
    State.log_path = a.log
    server = Server(("127.0.0.1", a.port), Handler)
    if a.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.cert, a.key)
        server.tls = ctx
    ports = [server.server_address[1]]
    if a.cert:
        control = Server(("127.0.0.1", 0), Handler)
        threading.Thread(target=control.serve_forever, daemon=True).start()
        ports.append(control.server_address[1])
    tmp = a.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(" ".join(str(p) for p in ports))
    os.replace(tmp, a.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
