#!/usr/bin/env python3
"""Runs the test program's statistics writer under Wine and parses the text with the Prometheus client.

Usage: statistics_peer.py RUNNER PROGRAM
RUNNER is scripts/win-gtest, which starts the program again when Wine could not start it at all and passes
only with the program's result line.
"""
import os
import subprocess
import sys
import tempfile

from prometheus_client.parser import text_string_to_metric_families

FAMILIES = {
    "server_requests_completed": "counter",
    "server_requests_pending": "gauge",
    "body_sizes": "counter",
    "performance": "counter",
    "internal_errors": "counter",
    "response_status": "counter",
    "client_stats": "counter",
}


def main():
    runner, program = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "statistic.txt")
        env = dict(os.environ, HTTP_STATISTICS_OUT="Z:" + out.replace("/", "\\"))
        run = subprocess.run([runner, program, "--gtest_filter=RequestStatistics.WritesTextForTheLinuxParser"],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
        if run.returncode != 0:
            print(run.stdout, end="")
            print(f"statistics_peer: the writer ended with {run.returncode}")
            return 1
        with open(out, encoding="ascii") as file:
            text = file.read()
    families = {family.name: family for family in text_string_to_metric_families(text)}
    problems = []
    for name, kind in FAMILIES.items():
        if name not in families:
            problems.append(f"family {name} missing")
        elif families[name].type != kind:
            problems.append(f"family {name} is {families[name].type}, not {kind}")
    if set(families) != set(FAMILIES):
        problems.append(f"families {sorted(families)}")

    def value(family, **labels):
        found = [s.value for s in families[family].samples if s.labels == labels]
        if len(found) != 1:
            problems.append(f"{family} {labels}: {len(found)} samples")
            return None
        return found[0]

    expected = [
        (1, "server_requests_completed", dict(endpoint="/a", method="GET")),
        (0, "server_requests_completed", dict(endpoint="/a", method="POST")),
        (1, "server_requests_pending", dict(endpoint="/a", method="POST")),
        (1, "server_requests_pending", dict(endpoint="total", method="total")),
        (2, "server_requests_completed", dict(endpoint="total", method="total")),
        (0, "body_sizes", dict(endpoint="/b", method="DELETE", stage="response", counter="Claimed")),
        (0, "performance", dict(endpoint="/b", method="DELETE", counter="SlowRequests")),
        (1, "internal_errors", dict(endpoint="/b", method="DELETE", counter="ResponseInitializedErrors",
                                    status="0x02940046+0x02940047")),
        (1, "internal_errors", dict(endpoint="total", method="total", counter="ResponseInitializedErrors",
                                    status="total")),
        (1, "response_status", dict(endpoint="total", method="total", status="failed")),
        (1, "response_status", dict(endpoint="/b", method="DELETE", status="500")),
        (1, "response_status", dict(endpoint="/a", method="GET", status="200")),
        (1, "client_stats", dict(endpoint="http://127.0.0.1:1/x", method="", counter="FailedRequests")),
        (1, "client_stats", dict(endpoint="http://127.0.0.1:1/x", method="", counter="CurlCodes", status="7")),
        (1, "client_stats", dict(endpoint="total", method="total", counter="HttpCodes", status="0")),
        (2.5, "client_stats", dict(endpoint="total", method="total", counter="TotalTime")),
    ]
    for want, family, labels in expected:
        if family in families:
            got = value(family, **labels)
            if got is not None and got != want:
                problems.append(f"{family} {labels}: {got}, not {want}")
    samples = sum(len(f.samples) for f in families.values())
    lines = sum(1 for line in text.splitlines() if line and not line.startswith("#"))
    if samples != lines:
        problems.append(f"{samples} samples parsed from {lines} sample lines")
    for problem in problems:
        print(problem)
    print(f"{len(families)} families, {samples} samples" if not problems else "FAILED")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
