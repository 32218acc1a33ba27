#!/usr/bin/env python3
"""Requests per second of GET /hello (13 bytes) under Linux wrk (64 connections, 10 s each, one run): http.dll's
HTTP_* server with four worker loops and a plain libevhtp server on four threads (both in http_dll_bench.exe),
and nginx with four workers serving the same bytes as an outside reference. Prints each rate and the ratio of
the HTTP_* server to plain libevhtp.

Usage: http_dll_bench.py WINE_RUN PROGRAM [SECONDS]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "native", "http", "tests"))
import linux_peers  # noqa: E402


def rate(port, seconds):
    """wrk's requests per second against the port's /hello; None when the run failed or met errors."""
    done = subprocess.run(["wrk", "-t4", "-c64", f"-d{seconds}s", f"http://127.0.0.1:{port}/hello"],
                          capture_output=True, text=True, timeout=seconds + 60)
    found = re.search(r"Requests/sec:\s+([0-9.]+)", done.stdout)
    if done.returncode != 0 or not found or "Non-2xx" in done.stdout or "Socket errors" in done.stdout:
        print(done.stdout + done.stderr, file=sys.stderr)
        return None
    return float(found.group(1))


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    folder = tempfile.mkdtemp(prefix="http_dll_bench_")
    servers = subprocess.Popen([sys.argv[1], sys.argv[2]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    nginx = None
    try:
        line = servers.stdout.readline().split()
        if len(line) != 3 or line[0] != "PORTS":
            raise SystemExit(f"the bench program did not start: {line}")
        library, plain = int(line[1]), int(line[2])
        nginx, ports = linux_peers.start_nginx(f"{folder}/nginx", "Hello, world!", workers=4)
        rates = [("HTTP_* server of http.dll, 4 worker loops", rate(library, seconds)),
                 ("plain libevhtp, 4 threads", rate(plain, seconds)),
                 ("nginx-light, 4 workers", rate(ports[0], seconds))]
        for name, value in rates:
            print(f"{name:45} {value:12.0f} requests/s" if value else f"{name:45} failed")
        if not rates[0][1] or not rates[1][1]:
            return 1
        print(f"{'ratio HTTP_* / plain libevhtp':45} {rates[0][1] / rates[1][1]:12.2f}")
        return 0
    finally:
        if nginx is not None:
            linux_peers.stop(nginx)
        servers.stdin.close()
        servers.wait(timeout=60)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
