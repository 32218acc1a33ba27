#!/usr/bin/env python3
"""After the restart on the registration file the direct client wrote: PyYAML reads it, and the agent core
reports that registration on its registration route (curl with an NTLM login the core accepts)."""
import json
import os
import subprocess
import sys

import yaml

data, location = os.environ["ZARN_TEST_DATA"], os.environ["ZARN_TEST_LOCATION"]
server = os.environ["ZARN_TEST_MGMT"]
failures = []
with open(os.path.join(data, "var", "ovmera", "reg.yml")) as f:
    reg = yaml.safe_load(f)
registration = reg.get("registration", {})
if registration.get("server") != server or registration.get("tenantid") != "tenant-9":
    failures.append(f"reg.yml registration: {registration!r}")
if reg.get("oauth", {}).get("client", {}).get("id") != "cid" or len(reg.get("id", "")) != 36:
    failures.append(f"reg.yml oauth and id: {reg.get('oauth')!r} {reg.get('id')!r}")
login = os.environ["ZARN_TEST_USER"] + ":" + os.environ["ZARN_TEST_PASSWORD"]
ran = subprocess.run(["curl", "-sS", "--ntlm", "-u", login, location + "/api/agent/v1/registration"],
                     capture_output=True, text=True, timeout=30)
try:
    answered = json.loads(ran.stdout)
except ValueError:
    answered = ran.stdout + ran.stderr
if not isinstance(answered, dict) or answered.get("server") != server or answered.get("cloud") is not False \
        or answered.get("tenantId") != "tenant-9":
    failures.append(f"GET /api/agent/v1/registration: {answered!r}")
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
