#!/usr/bin/env python3
"""A catalog server for the start-up benchmark: serves FOLDER on 127.0.0.1:PORT
and answers the first FAILURES requests for the manifest with 503.

    flaky_catalog_server.py FOLDER PORT FAILURES LOG

Each manifest request writes one line to LOG, when its answer has been sent:
"<received ms> <answered ms> <status>" on the monotonic clock, so the pause the
player kept between two attempts is the next line's received time minus this
line's answered time. Audio objects are served whole (no ranges), which the
player takes as a server that ignores Range.
"""
import http.server
import os
import sys
import threading
import time


def now_ms():
    return time.monotonic() * 1000.0


def main():
    folder, port, failures, log_path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    lock = threading.Lock()
    state = {"manifest_requests": 0}
    log = open(log_path, "a", buffering=1)

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=folder, **kwargs)

        def log_message(self, *args):
            pass

        def do_GET(self):
            if self.path.split("?")[0] != "/manifest.json":
                return super().do_GET()
            received = now_ms()
            with lock:
                state["manifest_requests"] += 1
                failing = state["manifest_requests"] <= failures
            if failing:
                body = b"busy\n"
                self.send_response(503)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                self.wfile.flush()
                status = 503
            else:
                super().do_GET()
                self.wfile.flush()
                status = 200
            log.write("%.1f %.1f %d\n" % (received, now_ms(), status))

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    os.write(1, b"ready\n")
    server.serve_forever()


if __name__ == "__main__":
    main()
