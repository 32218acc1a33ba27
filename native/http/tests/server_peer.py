#!/usr/bin/env python3
"""Linux clients against the Wine test server: curl, raw sockets and openssl s_client.

Usage: server_peer.py EMULATOR SERVER PKI_SCRIPT

The certificates are made in a temporary folder that the server reads through Wine's Z: drive.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

problems = []


def check(condition, what):
    if not condition:
        problems.append(what)


class Server:
    def __init__(self, emulator, program, *args):
        self.process = subprocess.Popen([emulator, program, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline().strip()
        if not line.startswith("PORT "):
            self.process.kill()
            raise SystemExit(f"server did not start: {line!r}")
        self.port = int(line.split()[1])

    def stop(self):
        self.process.stdin.close()
        out = self.process.stdout.read()
        code = self.process.wait(timeout=60)
        check(code == 0 and "STOPPED" in out, f"server ended with {code}: {out!r}")


def curl(*args):
    done = subprocess.run(["curl", "-s", "-i", "--max-time", "20", *args], capture_output=True, timeout=60)
    head, _, body = done.stdout.partition(b"\r\n\r\n")
    return head.decode("latin-1"), body


def raw(port, data, pause=0.0):
    with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
        for i, piece in enumerate(data):
            if i:
                time.sleep(pause)
            s.sendall(piece)
        reply = b""
        while True:
            got = s.recv(65536)
            if not got:
                return reply
            reply += got


def plain_checks(port):
    url = f"http://127.0.0.1:{port}"
    head, body = curl(f"{url}/echo?a=1%202&A=3", "-H", "X-Remote-IP: 6.6.6.6")
    check(head.startswith("HTTP/1.1 200"), f"echo: {head}")
    check(b"query=a=1 2;A=3;" in body and b"X-Remote-IP=127.0.0.1;" in body and b"6.6.6.6" not in body,
          f"echo body: {body!r}")
    check("ServerID: test-server" in head, f"echo identifier: {head}")
    head, body = curl("-X", "PUT", f"{url}/items")
    check(head.startswith("HTTP/1.1 405") and "Content-Length: 0" in head and body == b"", f"405: {head}")
    head, body = curl(f"{url}/missing")
    check(head.startswith("HTTP/1.1 404"), f"404: {head}")
    head, body = curl(f"{url}/statistic")
    check(head.startswith("HTTP/1.1 200") and "Content-Type: text/plain" in head and
          b"server_requests_completed" in body, f"statistic: {head}")
    head, body = curl("-X", "POST", "--data", "x", f"{url}/statistic")
    check(body == b"caller statistic", f"caller statistic: {body!r}")
    # A chunked upload to a streaming route, read piece by piece.
    head, body = curl("-H", "Transfer-Encoding: chunked", "--data-binary", "0123456789" * 1000, f"{url}/stream-in")
    check(head.startswith("HTTP/1.1 200") and body.endswith(b"finished=1") and
          b"bytes=" + b"0123456789" * 1000 in body, f"chunked upload: {head} {body[:80]!r}")
    # A streamed response without a length ends with the connection.
    reply = raw(port, [b"GET /stream-out HTTP/1.1\r\nHost: h\r\n\r\n"])
    check(reply.endswith(b"\r\n\r\npart0;part1;part2;") and b"Content-Length" not in reply, f"stream out: {reply!r}")
    head, body = curl(f"{url}/stream-out?len=18")
    check(body == b"part0;part1;part2;" and "Content-Length: 18" in head, f"stream out known: {head} {body!r}")
    # A body in three pieces, each after the previous one was taken.
    reply = raw(port, [b"POST /stream-in HTTP/1.1\r\nHost: h\r\nContent-Length: 9\r\nConnection: close\r\n\r\n",
                       b"abc", b"def", b"ghi"], 0.3)
    check(reply.endswith(b"pieces=3 bytes=abcdefghi finished=1"), f"three pieces: {reply!r}")
    head, body = curl(f"{url}/throw")
    check(head.startswith("HTTP/1.1 500") and b"handler raised" in body, f"throw: {head} {body!r}")
    head, body = curl(f"{url}/empty")
    check(head.startswith("HTTP/1.1 500"), f"empty slot: {head}")
    reply = raw(port, [b"POST /upload HTTP/1.1\r\nHost: h\r\nContent-Length: 100000000\r\n\r\nabc"])
    check(reply.startswith(b"HTTP/1.1 413") and b"Connection: close" in reply, f"413: {reply!r}")


def tls_checks(emulator, program, pki_script):
    folder = tempfile.mkdtemp(prefix="http-pki-")
    try:
        subprocess.run(["bash", pki_script, folder], check=True, timeout=60)
        windows = "Z:" + folder.replace("/", "\\") + "\\"
        server = Server(emulator, program, "--tls", windows + "chain.pem", windows + "leaf.key")
        try:
            head, body = curl("--cacert", os.path.join(folder, "ca.pem"), f"https://localhost:{server.port}/zero")
            check(head.startswith("HTTP/1.1 200") and "Content-Length: 0" in head, f"https: {head}")
            done = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{server.port}", "-CAfile",
                                   os.path.join(folder, "ca.pem"), "-verify_return_error", "-quiet"],
                                  input=b"GET /echo HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
                                  capture_output=True, timeout=60)
            check(b"HTTP/1.1 200" in done.stdout and b"endpoint=/echo" in done.stdout,
                  f"s_client: {done.stdout[:200]!r} {done.stderr[-300:]!r}")
        finally:
            server.stop()
        # A missing key fails the run.
        done = subprocess.run([emulator, program, "--tls", windows + "chain.pem", windows + "absent.key"],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        check(done.returncode == 2 and "RUN FAILED 0x0294000E" in done.stdout, f"missing key: {done.stdout!r}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    emulator, program, pki_script = sys.argv[1:4]
    server = Server(emulator, program)
    try:
        plain_checks(server.port)
    finally:
        server.stop()
    # No identifier: no "ServerID" header.
    server = Server(emulator, program, "--id", "")
    try:
        head, _ = curl(f"http://127.0.0.1:{server.port}/zero")
        check(head.startswith("HTTP/1.1 200") and "ServerID" not in head, f"no identifier: {head}")
    finally:
        server.stop()
    tls_checks(emulator, program, pki_script)
    for problem in problems:
        print("FAILED:", problem)
    print(f"{0 if problems else 1} passed, {1 if problems else 0} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
