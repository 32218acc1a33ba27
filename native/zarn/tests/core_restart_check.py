#!/usr/bin/env python3
"""After the restart on the registration file the library changed: the agent core kept its keys and
answers with the agent id the library wrote (curl with an NTLM login the core accepts)."""
import json
import os
import subprocess
import sys

import yaml

data, location = os.environ["ZARN_TEST_DATA"], os.environ["ZARN_TEST_LOCATION"]
failures = []
with open(os.path.join(data, "var", "ovmera", "reg.yml")) as f:
    reg = yaml.safe_load(f)
if reg.get("id") != "zarn-agent-1":
    failures.append(f"reg.yml id: {reg.get('id')!r}")
if reg.get("oauth", {}).get("client", {}).get("id") != "zarn-client":
    failures.append(f"reg.yml oauth: {reg.get('oauth')!r}")
login = os.environ["ZARN_TEST_USER"] + ":" + os.environ["ZARN_TEST_PASSWORD"]
ran = subprocess.run(["curl", "-sS", "--ntlm", "-u", login, location + "/api/agent/v1/id"],
                     capture_output=True, text=True, timeout=30)
try:
    answered = json.loads(ran.stdout).get("id")
except ValueError:
    answered = ran.stdout + ran.stderr
if answered != "zarn-agent-1":
    failures.append(f"GET /api/agent/v1/id: {answered!r}")
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
