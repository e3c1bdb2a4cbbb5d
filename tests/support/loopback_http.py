#!/usr/bin/env python3
"""Loopback HTTP server for the remote-fetch tests.

Usage: loopback_http.py PORTFILE DIR
Serves the files of DIR under /files/, plus a few generated bodies, and writes its port to PORTFILE
once it listens on 127.0.0.1.
"""
import http.server
import os
import struct
import sys
import time
import zlib


def png(width, height, raw_size):
    """A real PNG of random-looking rows, stored without compression so that it is about raw_size."""
    row = width * 3
    rows = max(1, raw_size // (row + 1))
    seed = bytes((i * 131 + 7) % 251 for i in range(row))
    data = b"".join(b"\0" + seed for _ in range(min(rows, height)))
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    ihdr = struct.pack(">IIBBBBB", width, min(rows, height) if rows < height else height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(data, 0)) + chunk(b"IEND", b"")


BIG_PNG = png(1700, 1000, 5 * 1024 * 1024)
PATTERN = bytes((i * 7 + i // 251) % 256 for i in range(300000))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def body(self, data, length=True, ctype="application/octet-stream"):
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        if length:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        p = self.path
        try:
            if p == "/pattern":
                self.body(PATTERN)
            elif p == "/redirect":
                self.send_response(302)
                self.send_header("Location", "/pattern")
                self.end_headers()
            elif p == "/redirect-file":
                self.send_response(302)
                self.send_header("Location", "file:///etc/hostname")
                self.end_headers()
            elif p == "/big-declared":
                self.send_response(200)
                self.send_header("Content-Length", str(17 * 1024 * 1024))
                self.end_headers()
                self.wfile.write(b"\0" * (17 * 1024 * 1024))
            elif p == "/big-undeclared":
                self.send_response(200)
                self.end_headers()
                block = b"\1" * 65536
                for _ in range(17 * 16):
                    self.wfile.write(block)
            elif p == "/stall":
                self.send_response(200)
                self.end_headers()
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(40)
            elif p == "/big.png":
                # The head at once, the rest only after a long pause: a reader that wants only the size
                # is done long before the pause ends.
                self.send_response(200)
                self.send_header("Content-Type", "image/png")
                self.send_header("Content-Length", str(len(BIG_PNG)))
                self.end_headers()
                self.wfile.write(BIG_PNG[:65536])
                self.wfile.flush()
                time.sleep(40)
                self.wfile.write(BIG_PNG[65536:])
            elif p.startswith("/files/"):
                name = os.path.join(sys.argv[2], os.path.basename(p))
                with open(name, "rb") as f:
                    data = f.read()
                self.body(data)
            else:
                self.send_error(404)
        except (BrokenPipeError, ConnectionResetError):
            pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    tmp = sys.argv[1] + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
