#!/usr/bin/env python3
"""Key pairs and configuration files of the library read and written by Linux peers: openssl checks the keys
and signatures, jose makes the web key whose PEM the library must match, PyYAML writes the odd shapes the
library reads and reads what it writes.
   linux_peers.py WINE_RUN PEER_TOOL NPM_DIR"""
import json
import os
import subprocess
import sys
import tempfile

import yaml

wine_run, tool, npm_dir = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
failures = []


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}: got {got!r}, expected {expected!r}")


def win(path):
    return "Z:" + path.replace("/", "\\")


def tool_run(*args):
    return subprocess.run([wine_run, tool, *args], capture_output=True, text=True, timeout=120)


def get(home, name):
    out = os.path.join(home, "out.txt")
    tool_run("get", win(home), name, win(out))
    with open(out, encoding="utf-8") as f:
        return f.read()


def openssl(*args):
    return subprocess.run(["openssl", *args], capture_output=True, text=True)


with tempfile.TemporaryDirectory() as folder:
    # Key pairs: a PKCS #1 private key that openssl accepts, two signatures in a row that it verifies.
    ran = tool_run("keypair", win(folder))
    check("keypair run", ran.returncode, 0)
    with open(os.path.join(folder, "private.pem")) as f:
        check("private header", f.readline(), "-----BEGIN RSA PRIVATE KEY-----\n")
    checked = openssl("rsa", "-check", "-noout", "-in", os.path.join(folder, "private.pem"))
    check("rsa -check", (checked.returncode, checked.stdout.strip()), (0, "RSA key ok"))
    modulus = openssl("rsa", "-noout", "-modulus", "-in", os.path.join(folder, "private.pem")).stdout
    public_modulus = openssl("rsa", "-pubin", "-noout", "-modulus", "-in", os.path.join(folder, "public.pem")).stdout
    check("public key of the pair", public_modulus, modulus)
    for sig in ("sig1.bin", "sig2.bin"):
        verified = openssl("dgst", "-sha256", "-verify", os.path.join(folder, "public.pem"), "-signature",
                           os.path.join(folder, sig), os.path.join(folder, "message.txt"))
        check(sig, (verified.returncode, verified.stdout.strip()), (0, "Verified OK"))

    # A web key from jose gives the PEM that jose writes for it.
    made = json.loads(subprocess.run(["node", os.path.join(npm_dir, "jwk_spki_tool.mjs")], cwd=npm_dir,
                                     capture_output=True, text=True, check=True).stdout)
    pem = os.path.join(folder, "jwk.pem")
    check("jwk run", tool_run("jwk", made["n"], made["e"], win(pem)).returncode, 0)
    with open(pem) as f:
        check("jwk pem", f.read().strip(), made["spki"].strip())

    # The registration file in shapes the agent core never writes: flow style, comments, nulls, lists.
    home = os.path.join(folder, "home")
    reg = os.path.join(home, "var", "ovmera", "reg.yml")
    os.makedirs(os.path.dirname(reg))
    with open(reg, "w") as f:
        f.write("# written by hand\n"
                "registration: {server: 'https://cloud.example', iscloud: Yes,\n"
                "  zeromqgateway: {addresses: [tcp://g1:5555, tcp://g2:5555], publickey: gk}}\n"
                "id: agent-1   # the agent\n"
                "resource: ~\n"
                "oauth:\n  client: {id: c1, secret: old}\n"
                "extra: [1, {a: b}]\n")
    before = yaml.safe_load(open(reg))
    check("flow value", get(home, "reg/registration/server"), "https://cloud.example")
    check("list element", get(home, "reg/registration/zeromqgateway/addresses[1]"), "tcp://g2:5555")
    check("commented value", get(home, "reg/id"), "agent-1")
    check("null value", get(home, "reg/resource")[:8], "error:7:")
    check("list is no text", get(home, "reg/extra")[:8], "error:7:")
    check("set", tool_run("set", win(home), "reg/oauth/client/secret", "new: secret").returncode, 0)
    after = yaml.safe_load(open(reg))
    before["oauth"]["client"]["secret"] = "new: secret"
    check("other keys kept", after, before)
    check("a subscript past the end", tool_run("set", win(home), "reg/extra[5]", "x").returncode, 0)
    check("list turned mapping", yaml.safe_load(open(reg))["extra"], {0: 1, 1: {"a": "b"}, 5: "x"})

    # The registration record saved again keeps what it does not know and fills what it knows.
    check("reg record", tool_run("reg", win(home)).returncode, 0)
    saved = yaml.safe_load(open(reg))
    check("record kept resource", saved.get("resource", "absent"), None)
    check("record addresses", saved["registration"]["zeromqgateway"]["addresses"],
          ["tcp://g1:5555", "tcp://g2:5555"])
    check("record empty texts", saved["oauth"]["idp"], {"addr": "", "name": ""})
    check("record cloud", saved["registration"]["iscloud"], True)

    # The direct client's proxy change keeps the three TLS keys and the rest of the file.
    ovmera = os.path.join(home, "etc", "ovmera.yaml")
    os.makedirs(os.path.dirname(ovmera))
    with open(ovmera, "w") as f:
        yaml.safe_dump({"tls": {"insecure-skip-verify": True, "insecure-skip-verify-host": False},
                        "listen": {"http": "127.0.0.1:9877"}}, f)
    check("proxy", tool_run("proxy", win(home), "http://proxy.example:3128").returncode, 0)
    conf = yaml.safe_load(open(ovmera))
    check("tls kept", conf["tls"], {"insecure-skip-verify": True, "insecure-skip-verify-host": False,
                                    "insecure-skip-verify-peer": False})
    check("proxy set", conf["env"], {"http-proxy": "http://proxy.example:3128"})
    check("listen kept", conf["listen"], {"http": "127.0.0.1:9877"})

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
