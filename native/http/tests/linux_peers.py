#!/usr/bin/env python3
"""The Linux peers of the http.dll tests, started once for a test program and handed over in its environment.

Usage: linux_peers.py PKI_SCRIPT -- PROGRAM [ARGS...]

  HTTP_TEST_ECHO         port of the echo peer on 127.0.0.1 (python3's http.server): every method answered 200
                         with {"method", "path", "headers", "body"} as JSON
  HTTP_TEST_REMOTE_HOST  the machine's non-loopback address (empty when it has none), where the echo peer listens
  HTTP_TEST_REMOTE_PORT  too, for requests that must go through the proxy
  HTTP_TEST_NGINX        nginx on 127.0.0.1 over HTTP and over HTTPS with the test PKI's leaf chain: GET /hello
  HTTP_TEST_NGINX_TLS    answers "Hello, world!", other paths 404
  HTTP_TEST_PROXY        squid on 127.0.0.1; it lets through only requests whose Proxy-Authorization is the basic
                         login of HTTP_TEST_PROXY_USER (a user with a backslash) and HTTP_TEST_PROXY_PASSWORD,
                         and answers the others 403
  HTTP_TEST_SILENT       a listener on 127.0.0.1 that never answers
  HTTP_TEST_PKI          the test PKI's folder (made by PKI_SCRIPT), Windows form ending in "\\"
  HTTP_TEST_CURL         a folder, Windows form ending in "\\", through which the program runs Linux curl: it writes
                         <n>.args (curl's arguments, one a line, n from 0 up; written under another name and
                         renamed) and reads curl -s -i's output from <n>.out once <n>.done is there

The program's exit status is the script's. tinyproxy cannot stand in for the proxy: its BasicAuth takes no
backslash in a user name.
"""
import base64
import http.server
import json
import os
import shutil
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

USER = "corp\\alice"
PASSWORD = "p@ss word"


def windows_path(path):
    return "Z:" + path.replace("/", "\\") + "\\"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_port(port, process, what, timeout=15):
    """Waits until port takes connections; raises with the log when process ends or time runs out first."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if process.poll() is not None:
            break
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    process.kill()
    raise RuntimeError(f"{what} did not start")


def start_nginx(folder, body, workers=1, pki=None):
    """nginx answering GET /hello with body (other paths 404) on a free port, and with pki on a second one over
    TLS; returns the process and the ports."""
    os.makedirs(folder, exist_ok=True)
    for attempt in range(3):
        ports = [free_port(), free_port() if pki else None]
        tls = (f"    listen 127.0.0.1:{ports[1]} ssl;\n    ssl_certificate {pki}/chain.pem;\n"
               f"    ssl_certificate_key {pki}/leaf.key;\n") if pki else ""
        master = "on" if workers > 1 else "off"
        config = (f"daemon off;\nmaster_process {master};\nworker_processes {workers};\npid {folder}/nginx.pid;\n"
                  f"error_log {folder}/error.log;\nevents {{ worker_connections 1024; }}\n"
                  f"http {{\n  access_log off;\n  client_body_temp_path {folder}/body;\n"
                  f"  proxy_temp_path {folder}/proxy;\n  fastcgi_temp_path {folder}/fastcgi;\n"
                  f"  uwsgi_temp_path {folder}/uwsgi;\n  scgi_temp_path {folder}/scgi;\n"
                  f"  server {{\n    listen 127.0.0.1:{ports[0]};\n{tls}"
                  f"    location = /hello {{ default_type text/plain; return 200 \"{body}\"; }}\n"
                  f"    location / {{ return 404; }}\n  }}\n}}\n")
        with open(f"{folder}/nginx.conf", "w") as out:
            out.write(config)
        process = subprocess.Popen(["nginx", "-p", folder, "-c", f"{folder}/nginx.conf", "-e", f"{folder}/error.log"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for port in ports:
                if port:
                    wait_port(port, process, "nginx")
            return process, ports
        except RuntimeError:
            if attempt == 2:
                with open(f"{folder}/error.log") as log:
                    raise RuntimeError("nginx did not start: " + log.read())


def stop(process):
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Echo(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("latin-1")
        reply = json.dumps({"method": self.command, "path": self.path, "headers": dict(self.headers.items()),
                            "body": body}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(reply)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = do_HEAD = answer


class EchoServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def remote_address():
    """An IPv4 address of this machine other than loopback, or None."""
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            probe.connect(("192.0.2.1", 9))  # no packet is sent: this only picks the outgoing address
            address = probe.getsockname()[0]
            if not address.startswith("127."):
                return address
    except OSError:
        pass
    try:
        found = socket.getaddrinfo(socket.gethostname(), None, socket.AF_INET)
    except OSError:
        return None
    return next((entry[4][0] for entry in found if not entry[4][0].startswith("127.")), None)


def start_squid(folder):
    """squid on a free loopback port, letting through only the exact basic login of USER and PASSWORD."""
    login = base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode().replace("+", "[+]")
    for attempt in range(3):
        port = free_port()
        with open(f"{folder}/squid.conf", "w") as out:
            out.write(f"http_port 127.0.0.1:{port}\npid_filename {folder}/squid.pid\ncache_log /dev/null\n"
                      "access_log none\ncache deny all\npinger_enable off\nshutdown_lifetime 0 seconds\n"
                      f"acl login req_header Proxy-Authorization ^Basic[[:space:]]+{login}$\n"
                      "http_access allow login\nhttp_access deny all\n")
        process = subprocess.Popen(["squid", "-N", "-f", f"{folder}/squid.conf"], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            wait_port(port, process, "squid")
            return process, port
        except RuntimeError:
            if attempt == 2:
                raise


def serve_curl(folder, stopping):
    """Runs Linux curl for the program: <n>.args in, <n>.out and then <n>.done out."""
    n = 0
    while not stopping.is_set():
        request = f"{folder}/{n}.args"
        if not os.path.exists(request):
            time.sleep(0.02)
            continue
        with open(request) as source:
            args = [line.rstrip("\r\n") for line in source if line.strip()]
        done = subprocess.run(["curl", "-s", "-i", "--max-time", "20", *args], capture_output=True, timeout=60)
        with open(f"{folder}/{n}.out", "wb") as out:
            out.write(done.stdout)
        open(f"{folder}/{n}.done", "w").close()
        n += 1


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        raise SystemExit(__doc__)
    folder = tempfile.mkdtemp(prefix="http_dll_peers_")
    processes, servers = [], []
    stopping = threading.Event()
    silent = socket.socket()
    try:
        pki = f"{folder}/pki"
        subprocess.run(["bash", sys.argv[1], pki], check=True)
        echo = EchoServer(("127.0.0.1", 0), Echo)
        servers.append(echo)
        remote = remote_address()
        if remote:
            servers.append(EchoServer((remote, 0), Echo))
        for server in servers:
            threading.Thread(target=server.serve_forever, daemon=True).start()
        nginx, nginx_ports = start_nginx(f"{folder}/nginx", "Hello, world!", pki=pki)
        processes.append(nginx)
        squid, squid_port = start_squid(folder)
        processes.append(squid)
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        curl = f"{folder}/curl"
        os.makedirs(curl)
        threading.Thread(target=serve_curl, args=(curl, stopping), daemon=True).start()

        env = dict(os.environ,
                   HTTP_TEST_ECHO=str(echo.server_address[1]),
                   HTTP_TEST_REMOTE_HOST=remote or "",
                   HTTP_TEST_REMOTE_PORT=str(servers[1].server_address[1]) if remote else "",
                   HTTP_TEST_NGINX=str(nginx_ports[0]), HTTP_TEST_NGINX_TLS=str(nginx_ports[1]),
                   HTTP_TEST_PROXY=str(squid_port), HTTP_TEST_PROXY_USER=USER, HTTP_TEST_PROXY_PASSWORD=PASSWORD,
                   HTTP_TEST_SILENT=str(silent.getsockname()[1]),
                   HTTP_TEST_PKI=windows_path(pki), HTTP_TEST_CURL=windows_path(curl))
        return subprocess.run(sys.argv[3:], env=env).returncode
    finally:
        stopping.set()
        for process in processes:
            stop(process)
        for server in servers:
            server.shutdown()
        silent.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
