#!/usr/bin/env python3
"""What the quiet driver's program leaves in the Wine prefix, read by Linux peers: the test program's case
PackageOperation.TheDriverProgram runs it (status with agentCore's package installed, a bad option, the
removal, status again) into a folder of drive_c; the status files must be the documents byte for byte and
python's json must read them back, and bootstrapper.log must hold each run's lines in order.
   quiet_driver_peers.py WINE_RUN TEST_PROGRAM"""
import json
import os
import shutil
import subprocess
import sys

wine_run, program = sys.argv[1], sys.argv[2]
name = f"ruskel_quiet_driver_{os.getpid()}"
folder = os.path.join(os.environ["WINEPREFIX"], "drive_c", name)
os.makedirs(folder)


def document(agent_core, connector):
    return ('{\n\t"components" : \n\t[\n\t\t{\n\t\t\t"installed" : %s,\n\t\t\t"name" : "agentCore"\n\t\t},\n'
            '\t\t{\n\t\t\t"installed" : %s,\n\t\t\t"name" : "Pellandor"\n\t\t}\n\t]\n}\n'
            % (agent_core, connector)).encode()


def fail(text):
    sys.exit(text)


try:
    run = subprocess.run([wine_run, program, "--gtest_filter=PackageOperation.TheDriverProgram"],
                         env=dict(os.environ, RUSKEL_DRIVER_FOLDER="C:\\" + name), capture_output=True, text=True,
                         errors="replace")
    if "[  PASSED  ] 1 test." not in run.stdout or "[  SKIPPED ]" in run.stdout:
        fail(f"the driver's case did not pass:\n{run.stdout}\n{run.stderr}")

    for file_name, agent_core, parsed in (("installed.json", "true", True), ("removed.json", "false", False)):
        with open(os.path.join(folder, file_name), "rb") as f:
            data = f.read()
        if data != document(agent_core, "false"):
            fail(f"{file_name} differs:\n{data!r}")
        expected = {"components": [{"installed": parsed, "name": "agentCore"},
                                   {"installed": False, "name": "Pellandor"}]}
        if json.loads(data.decode("ascii")) != expected:
            fail(f"{file_name} reads back as {json.loads(data)!r}")

    with open(os.path.join(folder, "logs", "bootstrapper.log"), encoding="utf-8", errors="replace") as f:
        log = f.read().splitlines()
    status = f"C:\\{name}\\installed.json"
    ordered = [
        # the first status run
        "UninstallConsoleWizard::Status", "Component: 'agentCore', Installed: 'true'",
        "Component: 'Pellandor', Installed: 'false'", f"Status information successfully written to '{status}'",
        # the bad option
        "The command-line parameters issue: Unrecognized command-line parameter '--bogus'.",
        "Invalid parameters in the command-line.",
        # the removal, the protection service not there
        "UninstallConsoleWizard::Tune", "Failed to connect to Brakmoor service.", "UninstallConsoleWizard::Uninstall",
        "package: 'Zephrel64.msi'.", "installation mode: 'Uninstalling'.",
        "Progress stage: '3', title: 'Uninstalling', traits: '0'", "result: '0'.",
        "Operation 'InstallMsiOperation' has been successfully completed.",
        # status again
        "Component: 'agentCore', Installed: 'false'",
    ]
    at = 0
    for text in ordered:
        while at < len(log) and text not in log[at]:
            at += 1
        if at == len(log):
            fail(f"bootstrapper.log lacks, in order: {text}\n" + "\n".join(log))
        at += 1
finally:
    shutil.rmtree(folder, ignore_errors=True)
print("quiet driver: status files and bootstrapper.log as expected")
