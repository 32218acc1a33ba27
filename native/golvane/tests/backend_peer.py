#!/usr/bin/env python3
"""Loopback peer of the registration back-ends' tests: a fake of the product agents' REST API and of the
management server, answering by "METHOD target" from <folder>/answers.json ({"METHOD target": [status, body]};
404 for anything else) and appending each request as a JSON line {method, target, headers, body} to
<folder>/requests.jsonl. GET /yaml?path=P answers the YAML file P read by PyYAML, as JSON.

  backend_peer.py PORTS FOLDER PKI_SCRIPT

Two plain servers and one TLS server with the test PKI's leaf (made in FOLDER by PKI_SCRIPT); their ports go to
PORTS (free ports). The peer stops when PORTS.stop appears (five minutes at most) and removes FOLDER.
"""
import json
import os
import shutil
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

import yaml

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../dezudororo/common/http/tests"))
import http_peer  # noqa: E402  (its handler's reply and its threading server)

LOCK = threading.Lock()


class Handler(http_peer.Handler):
    def handle_any(self):
        length = self.headers.get("Content-Length")
        body = self.rfile.read(int(length)) if length else b""
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/yaml":
            path = urllib.parse.parse_qs(url.query)["path"][0]
            with open(path) as source:
                self.reply(200, json.dumps(yaml.safe_load(source)).encode())
            return
        folder = self.server.folder
        with LOCK:
            with open(os.path.join(folder, "requests.jsonl"), "a") as out:
                out.write(json.dumps({"method": self.command, "target": self.path,
                                      "headers": [[n, v] for n, v in self.headers.items()],
                                      "body": body.decode("latin-1")}) + "\n")
            try:
                with open(os.path.join(folder, "answers.json")) as source:
                    answers = json.load(source)
            except (OSError, ValueError):
                answers = {}
        status, text = answers.get(f"{self.command} {self.path}", [404, "not found"])
        self.reply(status, text.encode())

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = handle_any


def main():
    ports, folder, pki_script = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["bash", pki_script, folder], check=True, stdout=subprocess.DEVNULL)
    servers = [http_peer.Server(("127.0.0.1", 0), Handler) for _ in range(3)]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(f"{folder}/chain.pem", f"{folder}/leaf.key")
    servers[2].socket = context.wrap_socket(servers[2].socket, server_side=True)
    for server in servers:
        server.folder = folder
        threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(ports + ".tmp", "w") as out:
        out.write(" ".join(str(s.server_address[1]) for s in servers))
    os.replace(ports + ".tmp", ports)
    deadline = time.time() + 300
    while time.time() < deadline and not os.path.exists(ports + ".stop"):
        time.sleep(0.1)
    shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
