"""Tests of scripts/check-readmes on tiny trees, one broken rule each."""

import importlib.machinery
import importlib.util
import os
import tempfile
import unittest

_loader = importlib.machinery.SourceFileLoader(
    "check_readmes", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check-readmes"))
_spec = importlib.util.spec_from_loader("check_readmes", _loader)
check_readmes = importlib.util.module_from_spec(_spec)
_loader.exec_module(check_readmes)

GOOD_ROOT = ("# tree\n\nSee [the store](services/store/README.md), [its tests](services/store/tests/), "
             "[a part](docs/testing.md#stages), [here](#set-up) and [the site](https://example.org/x).\n")


class CheckReadmesTest(unittest.TestCase):
    def setUp(self):
        self.make_tree()

    def make_tree(self):
        self._dir = tempfile.TemporaryDirectory()
        self.addCleanup(self._dir.cleanup)
        self.root = self._dir.name
        self.write("README.md", GOOD_ROOT)
        self.write("services/store/README.md", "# store\n\nThe store keeps [its files](../../docs/testing.md).\n")
        self.write("services/store/tests/a_test.cpp", "")
        self.write("docs/testing.md", "# Testing\n\nBack to the [root](../README.md).\n")

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def test_a_sound_tree_passes(self):
        self.assertEqual(check_readmes.check(self.root), [])

    def test_each_broken_rule_is_reported_where_it_stands(self):
        long_line = "A fact that a second README repeats word for word, as merges used to leave it."
        cases = [
            ("a link to a missing file", "services/store/README.md",
             "# store\n\nSee [gone](missing.md).\n", "services/store/README.md:3: the link (missing.md)"),
            ("a link from a docs page", "docs/first-sessions.md",
             "# First\n\n[x](../scripts/run)\n", "docs/first-sessions.md:3: the link (../scripts/run)"),
            ("a root-relative link", "README.md", GOOD_ROOT + "[y](/nowhere/file)\n",
             "README.md:4: the link (/nowhere/file)"),
            ("a line standing twice", "services/store/README.md",
             f"# store\n\n{long_line}\n\n{long_line}\n", "services/store/README.md:5: the line stands already at "
             "services/store/README.md:3"),
            ("a stale path in a code span", "services/store/README.md",
             "# store\n\nOpen `store/gone.h` first.\n",
             "services/store/README.md:3: the code span names store/gone.h, which is nowhere"),
            ("a bare file name found nowhere", "docs/testing.md", "# Testing\n\nSee `utf8_text.h`.\n",
             "docs/testing.md:3: the code span names utf8_text.h"),
            ("an oversized root README", "README.md", GOOD_ROOT + "x" * check_readmes.ROOT_LIMIT,
             "README.md: "),
            ("a path with a slash that only another folder ends with", "docs/testing.md",
             "# Testing\n\nSee `tests/a_test.cpp`.\n", "docs/testing.md:3: the code span names tests/a_test.cpp"),
            ("a count of exports in prose", "services/store/README.md",
             "# store\n\nThe 25 exports of store.def.\n", "services/store/README.md:3: \"25 exports\" counts"),
            ("a count in words, a word between", "services/store/README.md",
             "# store\n\nIts sixteen unit tests run under Wine.\n",
             "services/store/README.md:3: \"sixteen unit tests\" counts"),
            ("a renamed seam", "services/store/README.md",
             "# store\n\n- **Only through fakes:** the disk (`Store::detail::g_disk_api`).\n",
             "services/store/README.md:3: the code span names Store::detail::g_disk_api, which no source file"),
            ("a name whose namespace holds no such name", "services/store/README.md",
             "# store\n\nThe calls (`Other::detail::g_disk_calls`).\n",
             "services/store/README.md:3: the code span names Other::detail::g_disk_calls"),
            ("a name of code outside the folder that it does not include", "services/store/README.md",
             "# store\n\nThe error (`Common::Error`).\n",
             "services/store/README.md:3: the code span names Common::Error"),
        ]
        for name, path, text, expected in cases:
            with self.subTest(name):
                self.make_tree()
                self.write(path, text)
                problems = check_readmes.check(self.root)
                self.assertEqual(len(problems), 1, problems)
                self.assertTrue(problems[0].startswith(expected), problems)

    def test_code_span_paths_resolve_by_folder_root_stem_glob_and_tree(self):
        self.write("native/core/include/common/error.h", "")
        self.write("services/store/store.h", "namespace Ns {\nint Get();\nint Set();\n}\n")
        self.write("services/store/README.md",
                   "# store\n\nIn this folder `tests/a_test.cpp`, by its stem `tests/a_test`, a glob `tests/*.cpp`, "
                   "from the root `services/store/tests/`, anywhere `a_test.cpp`, under an include root "
                   "`#include \"common/error.h\"`.\n\nLeft alone: `<x>/y.h`, `/healthz`, `.def`, `build/x/y.h`, "
                   "`https://example.org/a.h`, `${X}/z.cpp`, `Ns::Get/Set`.\n\nNot counts: port 6109, "
                   "Windows 10, `25 exports` in a code span.\n")
        self.assertEqual(check_readmes.check(self.root), [])

    def test_qualified_names_and_seams_are_found_in_the_folder_and_what_it_includes(self):
        self.write("native/core/include/common/error.h", "namespace Common {\nclass Error {};\n}\n")
        self.write("services/store/store.h", '#include "common/error.h"\n')
        self.write("services/store/detail/disk.cpp",
                   "namespace Store {\nnamespace detail {\nDiskCalls g_disk_calls;\n}\n}\n")
        self.write("services/store/README.md",
                   "# store\n\nThe disk (`Store::detail::g_disk_calls`, `g_disk_calls`), its errors "
                   "(`Common::Error`, from an include; `std::runtime_error`, left alone).\n")
        self.assertEqual(check_readmes.check(self.root), [])

    def test_code_and_other_markdown_files_are_not_read_as_links(self):
        self.write("services/store/README.md",
                   "# store\n\n`[not](a-link.md)` stays text.\n\n```\n[nor](this.md)\n[nor](this.md) twice over "
                   "in a block, which no rule reads\n[nor](this.md) twice over in a block, which no rule reads\n"
                   "```\n\n| a | b |\n|---|---|\n")
        self.write("services/store/notes.md", "[broken](outside-docs.md)\n")
        self.write("build/default/README.md", "[broken](generated.md)\n")
        self.assertEqual(check_readmes.check(self.root), [])


if __name__ == "__main__":
    unittest.main()
