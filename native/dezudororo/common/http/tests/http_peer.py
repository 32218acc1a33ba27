#!/usr/bin/env python3
"""Loopback HTTP peer of the transport tests: two servers, the first on 127.0.0.1 and 127.0.0.2 at one port,
the ports written to the file given as argument.
With a second argument, the test PKI's folder (made first by the script tests/fixtures/pki.sh given as third
argument), a third server speaks TLS with the PKI's leaf chain on 127.0.0.1 and 127.0.0.2 at one port; the folder
gets each certificate in DER form (<name>.der) and libcurl's form of its key pin (<name>.pin64, "sha256//" and
base64). Fourth in the ports file comes a tinyproxy on 127.0.0.1 that takes the basic login proxy.user/s3cret.
The peer removes the folder when it stops.

Requests in a proxy's form (an absolute URI) are answered like the others, so a server can stand in for a proxy.

/echo            answers the method, the body length and the request headers as "name: value" lines
/status/<n>      answers status n with the body "status n"
/headers         answers "X-A" 1 and 2 and two "Set-Cookie" lines
/redirect/<p>    answers 302 to http://127.0.0.1:<p>/echo (0: the same server), with the body "moved"
/relative        answers 302 to "/echo", with the body "moved"
/conn            answers the client's port (one per connection)
/raw             answers the request body as sent, with its Content-Type as "X-Request-Content-Type"
/curl-form?name=&filename=&type=&data=<hex>
                 posts that file part with Linux curl -F to /raw and answers what /raw answered
/sequence/<key>/<status>[x<count>],...
                 answers the statuses in order, one per request of that key, the last one for ever after
/auth/<user>/<password>
                 answers 200 for that basic login, else 401
/session         answers "reused 1" when the TLS session was resumed, else "reused 0", and closes the
                 connection
"""
import http.server
import socketserver
import sys
import threading
import urllib.parse


SEQUENCES = {}
SEQUENCE_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        length = self.headers.get("Content-Length")
        body = self.rfile.read(int(length)) if length else b""
        path = urllib.parse.urlsplit(self.path).path
        if path.startswith("/echo"):
            lines = [f"method: {self.command}", f"path: {self.path}",
                     f"content-length: {length if length is not None else 'none'}", f"body: {body.decode('latin-1')}"]
            lines += [f"{name}: {value}" for name, value in self.headers.items()]
            self.reply(200, ("\n".join(lines) + "\n").encode("latin-1"))
        elif path.startswith("/status/"):
            status = int(path.split("/")[2])
            self.reply(status, f"status {status}".encode())
        elif path == "/headers":
            self.reply(200, b"ok", [("X-A", "1"), ("X-A", "2"), ("Set-Cookie", "a=1"), ("Set-Cookie", "b=2")])
        elif path.startswith("/redirect/"):
            port = int(path.split("/")[2]) or self.server.server_address[1]
            self.reply(302, b"moved", [("Location", f"http://127.0.0.1:{port}/echo")])
        elif path == "/relative":
            self.reply(302, b"moved", [("Location", "/echo")])
        elif path == "/conn":
            self.reply(200, str(self.client_address[1]).encode())
        elif path == "/raw":
            self.reply(200, body, [("X-Request-Content-Type", self.headers.get("Content-Type", ""))])
        elif path == "/curl-form":
            self.reply(200, *curl_form(self.server.server_address[1], urllib.parse.urlsplit(self.path).query))
        elif path.startswith("/sequence/"):
            _, _, key, spec = path.split("/", 3)
            statuses = [int(item.split("x")[0]) for item in spec.split(",")
                        for _ in range(int(item.split("x")[1]) if "x" in item else 1)]
            with SEQUENCE_LOCK:
                served = SEQUENCES.get(key, 0)
                SEQUENCES[key] = served + 1
            status = statuses[min(served, len(statuses) - 1)]
            self.reply(status, f"status {status}".encode())
        elif path.startswith("/auth/"):
            import base64
            _, _, user, password = path.split("/", 3)
            expected = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()
            self.reply(200 if self.headers.get("Authorization") == expected else 401, b"auth")
        elif path == "/session":
            reused = int(bool(getattr(self.connection, "session_reused", False)))
            self.close_connection = True
            self.reply(200, f"reused {reused}".encode(), [("Connection", "close")])
        else:
            self.reply(404, b"not found")

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = do_HEAD = handle_any


def curl_form(port, query):
    """The body and the X-Request-Content-Type header that Linux curl's multipart form made."""
    import subprocess
    import tempfile
    fields = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
    with tempfile.TemporaryDirectory() as folder:
        with open(f"{folder}/data", "wb") as out:
            out.write(bytes.fromhex(fields["data"]))
        part = f"{fields['name']}=@{folder}/data;filename={fields['filename']};type={fields['type']}"
        subprocess.run(["curl", "-s", "-D", f"{folder}/headers", "-o", f"{folder}/body", "-F", part,
                        f"http://127.0.0.1:{port}/raw"], check=True)
        with open(f"{folder}/body", "rb") as body, open(f"{folder}/headers") as headers:
            sent_type = [line.split(":", 1)[1].strip() for line in headers
                         if line.lower().startswith("x-request-content-type:")]
            return body.read(), [("X-Request-Content-Type", sent_type[0] if sent_type else "")]


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def tls_servers(pki):
    import base64
    import ssl
    import subprocess
    if len(sys.argv) > 3:
        subprocess.run(["bash", sys.argv[3], pki], check=True)
    for name in ("ca", "int", "leaf", "client", "other-ca", "other"):
        subprocess.run(["openssl", "x509", "-in", f"{pki}/{name}.pem", "-outform", "DER", "-out", f"{pki}/{name}.der"],
                       check=True)
        with open(f"{pki}/{name}.pin") as pin, open(f"{pki}/{name}.pin64", "w") as out:
            out.write("sha256//" + base64.b64encode(bytes.fromhex(pin.read().strip())).decode())
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(f"{pki}/chain.pem", f"{pki}/leaf.key")
    first = Server(("127.0.0.1", 0), Handler)
    second = Server(("127.0.0.2", first.server_address[1]), Handler)
    for server in (first, second):
        server.socket = context.wrap_socket(server.socket, server_side=True)
    return [first, second]


def start_tinyproxy(folder):
    """A tinyproxy in the foreground on a free port of 127.0.0.1; returns the process and the port."""
    import socket
    import subprocess
    import time
    for _ in range(5):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        config = f"{folder}/tinyproxy.conf"
        with open(config, "w") as out:
            out.write(f"Port {port}\nListen 127.0.0.1\nTimeout 60\nMaxClients 64\nLogLevel Connect\n"
                      "BasicAuth proxy.user s3cret\n")
        log = open(f"{folder}/tinyproxy.log", "w")
        process = subprocess.Popen(["tinyproxy", "-d", "-c", config], stdout=log, stderr=subprocess.STDOUT)
        for _ in range(100):
            if process.poll() is not None:
                break
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return process, port
            except OSError:
                time.sleep(0.05)
        process.kill()
    raise RuntimeError("tinyproxy did not start")


def main():
    first = Server(("127.0.0.1", 0), Handler)
    servers = [first, Server(("127.0.0.1", 0), Handler), Server(("127.0.0.2", first.server_address[1]), Handler)]
    ports = [s.server_address[1] for s in servers[:2]]
    proxy = None
    if len(sys.argv) > 2:
        tls = tls_servers(sys.argv[2])
        servers += tls
        ports.append(tls[0].server_address[1])
        proxy, proxy_port = start_tinyproxy(sys.argv[2])
        ports.append(proxy_port)
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(sys.argv[1] + ".tmp", "w") as out:
        out.write(" ".join(str(port) for port in ports))
    import os
    os.replace(sys.argv[1] + ".tmp", sys.argv[1])
    # Runs until the tests leave a stop file, five minutes at most.
    import time
    deadline = time.time() + 300
    while time.time() < deadline and not os.path.exists(sys.argv[1] + ".stop"):
        time.sleep(0.1)
    if proxy is not None:
        proxy.terminate()
        proxy.wait()
    if len(sys.argv) > 2:
        import shutil
        shutil.rmtree(sys.argv[2], ignore_errors=True)


if __name__ == "__main__":
    main()
