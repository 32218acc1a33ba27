"""Tests of scripts/packages: the settling plan from recorded `apt-get -s` outputs, the guard's line from recorded
`dpkg-query` listings."""

import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packages")
loader = importlib.machinery.SourceFileLoader("packages", SCRIPT)
found = importlib.util.spec_from_loader("packages", loader)
packages = importlib.util.module_from_spec(found)
loader.exec_module(packages)

NOTHING = """\
NOTE: This is only a simulation!
Reading package lists...
The following NEW packages will be installed:
  argon2 jq libjq1 libonig5
Inst libonig5 (6.9.8-1 Debian:12.15/oldstable [amd64])
Inst libjq1 (1.6-2.1 Debian:12.15/oldstable [amd64])
Inst jq (1.6-2.1 Debian:12.15/oldstable [amd64])
Inst argon2 (0~20171227-0.3+deb12u1 Debian:12.15/oldstable [amd64])
Conf libonig5 (6.9.8-1 Debian:12.15/oldstable [amd64])
Conf jq (1.6-2.1 Debian:12.15/oldstable [amd64])
"""

LIBC = """\
The following packages will be upgraded:
  libc-bin libc6 libc6-dev libc6-i386
Inst libc6-dev [2.36-9+deb12u14] (2.36-9+deb12u15 Debian:12.15/oldstable [amd64]) []
Inst libc6-i386 [2.36-9+deb12u14] (2.36-9+deb12u15 Debian:12.15/oldstable [amd64]) []
Inst libc6 [2.36-9+deb12u14] (2.36-9+deb12u15 Debian:12.15/oldstable [amd64]) [libc-bin:amd64 ]
Inst libc-bin [2.36-9+deb12u14] (2.36-9+deb12u15 Debian:12.15/oldstable [amd64])
Inst libc6:i386 (2.36-9+deb12u15 Debian:12.15/oldstable [i386])
Inst wine32:i386 (8.0~repack-4 Debian:12.15/oldstable [i386])
Conf libc6 (2.36-9+deb12u15 Debian:12.15/oldstable [amd64])
Conf libc6:i386 (2.36-9+deb12u15 Debian:12.15/oldstable [i386])
"""

REPLACED = """\
The following packages will be REMOVED:
  libgcc-s1-compat
The following NEW packages will be installed:
  nginx-light
Remv libgcc-s1-compat [1.0-1]
Inst nginx-common [1.22.1-9] (1.22.1-9+deb12u2 Debian-Security:12/oldstable-security [all])
Inst nginx-light (1.22.1-9+deb12u2 Debian-Security:12/oldstable-security [amd64])
Conf nginx-common (1.22.1-9+deb12u2 Debian-Security:12/oldstable-security [all])
"""


class PlanTest(unittest.TestCase):
    def test_settles_what_the_install_would_change_of_the_installed(self):
        cases = [
            ("nothing to upgrade", NOTHING, []),
            ("libc6 with its dev and i386 packages", LIBC, ["libc6-dev", "libc6-i386", "libc6", "libc-bin"]),
            ("a package removed, one upgraded", REPLACED, ["libgcc-s1-compat-", "nginx-common"]),
        ]
        for name, simulation, want in cases:
            with self.subTest(name):
                self.assertEqual(packages.plan(simulation), want)

    def test_the_command_reads_the_simulation_from_its_input(self):
        out = subprocess.run([sys.executable, SCRIPT, "plan"], input=LIBC, capture_output=True, text=True, check=True)
        self.assertEqual(out.stdout.split(), ["libc6-dev", "libc6-i386", "libc6", "libc-bin"])


BEFORE = """\
bsdutils\t1:2.38.1-5+deb12u1
libc6-dev:amd64\t2.36-9+deb12u14
libc6:amd64\t2.36-9+deb12u14
libfoo:amd64\t1.0
perl-base\t5.36.0-7+deb12u2
python3\t3.11.2-1+b1
"""

AFTER = """\
bsdutils\t1:2.38.1-5+deb12u1
libc6-dev:amd64\t2.36-9+deb12u15
libc6:amd64\t2.36-9+deb12u15
libc6:i386\t2.36-9+deb12u15
libfoo:amd64\t
perl-base\t5.36.0-7+deb12u3
python3\t3.11.2-1+b1
wine32:i386\t8.0~repack-4
"""


class ChangedTest(unittest.TestCase):
    def test_names_each_installed_package_that_moved_with_both_versions(self):
        self.assertEqual(
            packages.changed(BEFORE, AFTER),
            "packages: installed packages changed while the builds ran: "
            "libc6-dev:amd64 2.36-9+deb12u14 -> 2.36-9+deb12u15, libc6:amd64 2.36-9+deb12u14 -> 2.36-9+deb12u15, "
            "libfoo:amd64 1.0 -> removed, perl-base 5.36.0-7+deb12u2 -> 5.36.0-7+deb12u3")

    def test_packages_only_added_are_no_change(self):
        self.assertEqual(packages.changed(BEFORE, BEFORE + "wine32:i386\t8.0~repack-4\n"), "")

    def test_the_command_prints_the_line_or_nothing(self):
        with tempfile.TemporaryDirectory() as d:
            before, after = os.path.join(d, "before"), os.path.join(d, "after")
            with open(before, "w") as f:
                f.write(BEFORE)
            with open(after, "w") as f:
                f.write(AFTER)
            moved = subprocess.run([sys.executable, SCRIPT, "changed", before, after], capture_output=True,
                                   text=True, check=True)
            self.assertEqual(moved.stdout.count("\n"), 1)
            self.assertIn("perl-base 5.36.0-7+deb12u2 -> 5.36.0-7+deb12u3", moved.stdout)
            same = subprocess.run([sys.executable, SCRIPT, "changed", before, before], capture_output=True,
                                  text=True, check=True)
            self.assertEqual(same.stdout, "")


if __name__ == "__main__":
    unittest.main()
