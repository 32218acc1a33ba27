"""Tests of scripts/stages, the stage runner of scripts/test, with tiny shell stages."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

STAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "stages")


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie is gone for our purpose.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def describe(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().strip()
    except OSError:
        return "gone"


# Generous: on a machine busy with builds a killed process can take a while to be gone.
def wait_for(predicate, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return False


class StagesTest(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name
        self.logs = os.path.join(self.dir, "logs")

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def args(self, *stages):
        argv = [sys.executable, STAGES, "--logs", self.logs]
        for name, after, command in stages:
            argv += ["--stage", name, after, command]
        return argv

    def run_stages(self, *stages):
        return subprocess.run(self.args(*stages), capture_output=True, text=True, timeout=60)

    def test_failing_stage_fails_the_run_names_its_log_and_skips_what_waits_for_it(self):
        out = self.run_stages(
            ("broken", "", "echo first line; echo the reason it broke; exit 3"),
            ("after-broken", "broken", f"touch {self.path('after-broken')}"),
            ("apart", "", f"touch {self.path('apart')}"))
        self.assertEqual(out.returncode, 1, out.stdout)
        log = os.path.join(self.logs, "broken.log")
        # The seconds are the machine's: a loaded one takes a second to start the shell.
        self.assertRegex(out.stdout, rf"broken FAILED \(exit status 3\) in \d+ s; its log is {re.escape(log)}")
        self.assertIn("  the reason it broke", out.stdout)
        self.assertIn("after-broken skipped: it waits for broken", out.stdout)
        self.assertFalse(os.path.exists(self.path("after-broken")))
        self.assertTrue(os.path.exists(self.path("apart")), "a stage that does not wait for the failure runs")
        table = {line.split()[0]: line.split()[1] for line in out.stdout.splitlines()
                 if line.split() and line.split()[0] in ("broken", "after-broken", "apart")
                 and len(line.split()) >= 3 and not line.startswith("stages:")}
        self.assertEqual(table, {"broken": "failed", "after-broken": "skipped", "apart": "passed"})
        self.assertRegex(out.stdout, r"\ntotal\s+\d+ s")

    def test_stages_wait_for_what_they_need_and_overlap_otherwise(self):
        # Each stage records when it starts and ends; "b" and "c" need "a"; "slow" needs nothing.
        record = "echo $(date +%s.%N) >{0}.start; sleep {1}; echo $(date +%s.%N) >{0}.end"
        out = self.run_stages(
            ("a", "", record.format(self.path("a"), 0.5)),
            ("b", "a", record.format(self.path("b"), 0.1)),
            ("c", "a,b", record.format(self.path("c"), 0.1)),
            ("slow", "", record.format(self.path("slow"), 1.5)))
        self.assertEqual(out.returncode, 0, out.stdout)

        def at(name, edge):
            with open(self.path(f"{name}.{edge}")) as f:
                return float(f.read())

        self.assertGreaterEqual(at("b", "start"), at("a", "end"))
        self.assertGreaterEqual(at("c", "start"), at("b", "end"))
        self.assertLess(at("a", "start"), at("slow", "end"), "independent stages run side by side")
        self.assertLess(at("c", "end"), at("slow", "end"))

    def test_a_stage_leaves_nothing_running_after_it_ends(self):
        pidfile = self.path("stray.pid")
        out = self.run_stages(("stray", "", f"sleep 600 & echo $! >{pidfile}"))
        self.assertEqual(out.returncode, 0, out.stdout)
        with open(pidfile) as f:
            pid = int(f.read())
        self.assertTrue(wait_for(lambda: not alive(pid)), f"the stage's background process runs: {describe(pid)}")

    def test_an_interrupt_stops_every_running_stage(self):
        pids = [self.path("one.pid"), self.path("two.pid")]
        runner = subprocess.Popen(self.args(
            ("one", "", f"sleep 600 & echo $! >{pids[0]}; wait"),
            ("two", "", f"bash -c 'sleep 600' & echo $! >{pids[1]}; wait"),
            ("later", "one", f"touch {self.path('later')}")), stdout=subprocess.PIPE, text=True)
        try:
            self.assertTrue(wait_for(lambda: all(os.path.exists(p) and os.path.getsize(p) for p in pids)))
            runner.send_signal(signal.SIGINT)
            out, _ = runner.communicate(timeout=30)
        finally:
            if runner.poll() is None:
                runner.kill()
        self.assertEqual(runner.returncode, 130, out)
        self.assertIn("interrupted: stopping every running stage", out)
        for p in pids:
            with open(p) as f:
                pid = int(f.read())
            self.assertTrue(wait_for(lambda: not alive(pid)), f"process of a stage survived: {describe(pid)}")
        self.assertFalse(os.path.exists(self.path("later")))

    def test_a_stage_waits_inside_its_command_through_the_state_files(self):
        # scripts/wait-linux-peers, run by a stage that does not wait for the build: it goes on when the build
        # has passed and fails when it has failed, each time after its own work has begun.
        waiter = os.path.join(os.path.dirname(STAGES), "wait-linux-peers")
        for build, state, status in (("sleep 0.5", "passed", 0), ("sleep 0.5; exit 4", "failed", 1)):
            with self.subTest(state):
                started = self.path(f"{state}.started")
                out = self.run_stages(
                    ("build", "", build),
                    ("tests", "", f"touch {started}; DIRLINK_LINUX_PEERS_STATE={self.logs}/build.state "
                                  f"bash {waiter}"))
                with open(os.path.join(self.logs, "build.state")) as f:
                    self.assertEqual(f.read(), state + "\n")
                with open(os.path.join(self.logs, "tests.state")) as f:
                    self.assertEqual(f.read(), ("passed" if status == 0 else "failed") + "\n", out.stdout)
                self.assertTrue(os.path.exists(started))
                if status:
                    self.assertIn("the stage of", open(os.path.join(self.logs, "tests.log")).read())

    def test_stages_that_cannot_run_are_refused_before_anything_starts(self):
        cases = [
            ("a circle", [("a", "b", "true"), ("b", "a", "true")], "in a circle"),
            ("an unknown wait", [("a", "nobody", "true")], "waits for nobody"),
            ("a name twice", [("a", "", "true"), ("a", "", "true")], "given twice"),
        ]
        for what, stages, message in cases:
            with self.subTest(what):
                out = self.run_stages(*stages)
                self.assertEqual(out.returncode, 2)
                self.assertIn(message, out.stderr)
                self.assertFalse(os.path.exists(self.logs))

    def test_a_stages_niceness_holds_for_its_processes_and_its_sessions_group(self):
        show = "ps -o ni= -p $$; cat /proc/self/autogroup 2>/dev/null || echo no autogroup"
        argv = self.args(("low", "", show), ("plain", "", show)) + ["--nice", "low", "7"]
        out = subprocess.run(argv, capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        low = open(os.path.join(self.logs, "low.log")).read().split()
        plain = open(os.path.join(self.logs, "plain.log")).read().split()
        self.assertEqual(low[0], "7")
        self.assertEqual(plain[0], "0")
        if "autogroup" not in low:
            self.assertEqual(low[-1], "7")
            self.assertEqual(plain[-1], "0")
        refused = subprocess.run([sys.executable, STAGES, "--nice", "nobody", "3", "--stage", "a", "", "true"],
                                 capture_output=True, text=True, timeout=60)
        self.assertEqual(refused.returncode, 2)
        self.assertIn("no such stage", refused.stderr)


if __name__ == "__main__":
    unittest.main()
