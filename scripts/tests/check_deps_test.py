"""Tests of scripts/check-deps on tiny trees, one broken rule each."""

import contextlib
import importlib.machinery
import importlib.util
import io
import json
import os
import tempfile
import unittest

_loader = importlib.machinery.SourceFileLoader(
    "check_deps", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check-deps"))
_spec = importlib.util.spec_from_loader("check_deps", _loader)
check_deps = importlib.util.module_from_spec(_spec)
_loader.exec_module(check_deps)


def target(kind, source_dir, sources, link=(), interface=()):
    return {"TYPE": kind, "SOURCE_DIR": source_dir, "SOURCES": list(sources),
            "INCLUDE_DIRECTORIES": [], "INTERFACE_INCLUDE_DIRECTORIES": [],
            "LINK_LIBRARIES": list(link), "INTERFACE_LINK_LIBRARIES": list(interface)}


class TreeTest(unittest.TestCase):
    """A program `prog` (with an internal component), and libraries: user links mid; mid passes base on and
    keeps hidden to itself, as CMake records a static library's PUBLIC and PRIVATE dependencies."""

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.root = self._dir.name
        self.files = {
            "services/base/base.h": "",
            "services/base/base.cpp": '#include "base/base.h"\n',
            "services/hidden/hidden.h": "",
            "services/hidden/hidden.cpp": '#include "hidden.h"\n',
            "services/mid/mid.h": '#pragma once\n#include "base/base.h"\n',
            "services/mid/mid.cpp": '#include "mid/mid.h"\n#include "hidden/hidden.h"\n',
            "services/mid/detail/impl.h": '#include "hidden/hidden.h"\n',
            "services/user/user.cpp": '#include "mid/mid.h"\n#include "base/base.h"\n#include <vector>\n',
            "services/orphan/orphan.h": "",
            "services/prog/internal/core/core.h": "",
            "services/prog/internal/core/core.cpp": '#include "prog/internal/core/core.h"\n',
            "services/prog/main.cpp": '#include "prog/internal/core/core.h"\n',
            "tests/prog/prog_test.cpp": '#include "prog/internal/core/core.h"\n',
        }
        services = os.path.join(self.root, "services")
        self.targets = {
            "base": target("STATIC_LIBRARY", f"{services}/base", ["base.cpp"]),
            "hidden": target("STATIC_LIBRARY", f"{services}/hidden", ["hidden.cpp"]),
            "mid": target("STATIC_LIBRARY", f"{services}/mid", ["mid.cpp"], ["base", "hidden"],
                          ["base", "$<LINK_ONLY:hidden>"]),
            "user": target("EXECUTABLE", f"{services}/user", ["user.cpp"], ["mid::@(0x5581)"]),
            "prog_core": target("STATIC_LIBRARY", f"{services}/prog/internal/core", ["core.cpp"]),
            "prog": target("EXECUTABLE", f"{services}/prog", ["main.cpp"], ["prog_core"]),
            "prog_tests": target("EXECUTABLE", f"{self.root}/tests/prog", ["prog_test.cpp"], ["prog_core"]),
        }
        self.targets["base"]["INTERFACE_INCLUDE_DIRECTORIES"] = [services]

    def tearDown(self):
        self._dir.cleanup()

    def problems(self):
        for name, text in self.files.items():
            path = os.path.join(self.root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        graph = {"PROJECT_SOURCE_DIR": self.root, "PROJECT_BINARY_DIR": os.path.join(self.root, "build"),
                 "targets": self.targets}
        return check_deps.check(check_deps.Graph(graph))

    def assert_one_problem(self, where, *parts):
        problems = self.problems()
        self.assertEqual(len(problems), 1, problems)
        self.assertTrue(problems[0].startswith(where), problems[0])
        for part in parts:
            self.assertIn(part, problems[0])

    def test_clean_tree_passes(self):
        # mid.cpp sees its private dependency; user sees base because mid passes it on; a detail/ header may
        # include what its target keeps private; X/ and tests/X/ include X/internal/.
        self.assertEqual(self.problems(), [])

    def test_include_of_a_target_that_is_no_dependency(self):
        self.files["services/base/base.cpp"] += '#include "mid/mid.h"\n'
        self.assert_one_problem('services/base/base.cpp:2: #include "mid/mid.h"', "rule 'declared'",
                                "services/mid/mid.h belongs to mid, which base neither is nor depends on",
                                "add mid to the dependencies of base in services/base/CMakeLists.txt")

    def test_private_dependency_of_a_dependency_is_out_of_sight(self):
        self.files["services/user/user.cpp"] += '#include "hidden/hidden.h"\n'
        self.assert_one_problem('services/user/user.cpp:4: #include "hidden/hidden.h"', "rule 'declared'",
                                "belongs to hidden, which user neither is nor depends on")

    def test_header_of_no_target(self):
        self.files["services/user/user.cpp"] += '#include "orphan/orphan.h"\n'
        self.assert_one_problem('services/user/user.cpp:4: #include "orphan/orphan.h"', "rule 'declared'",
                                "services/orphan/orphan.h belongs to no target")

    def test_internal_folder_from_outside(self):
        self.files["services/user/user.cpp"] += '#include "prog/internal/core/core.h"\n'
        self.targets["user"]["LINK_LIBRARIES"].append("prog_core")
        self.assert_one_problem('services/user/user.cpp:4: #include "prog/internal/core/core.h"',
                                "rule 'internal'", "internal to services/prog/")

    def test_public_header_including_a_private_dependency(self):
        self.files["services/mid/mid.h"] += '#include "hidden/hidden.h"\n'
        self.assert_one_problem('services/mid/mid.h:3: #include "hidden/hidden.h"', "rule 'public'",
                                "make hidden a PUBLIC dependency of mid")

    def test_error_told_by_its_text(self):
        # Each form, on one line or over two, and either side of a comparison.
        for planted in ('  if (err.Message().find("missing port") != std::string::npos) return;\n',
                        '  bool refused = err.Message()\n      .find("refused") == 0;\n',
                        '  if (done.error().Message() == kRefused) return;\n',
                        '  if (kRefused != done.error().Message()) return;\n'):
            with self.subTest(planted=planted):
                self.files["services/base/base.cpp"] = '#include "base/base.h"\nvoid f() {\n' + planted + '}\n'
                self.assert_one_problem("services/base/base.cpp:3: rule 'kind'", "platform::Is")

    def test_text_matches_in_tests_and_fuzz_targets_pass(self):
        match = 'void f() { if (e.Message() == "x") return; }\n'
        self.files["tests/prog/prog_test.cpp"] += match
        self.files["services/base/tests/base_test.cpp"] = match
        self.files["services/base/fuzz/base_fuzz.cpp"] = match
        self.files["services/base/base.cpp"] += 'std::string t = e.Message();  // kept, not compared\n'
        self.assertEqual(self.problems(), [])

    def test_database_told_by_its_driver_name(self):
        for planted in ('  if (s_->DriverName() == "pgx") return;\n',
                        '  if (driverName_ != "mssql") return;\n',
                        '  if ("sqlite3" == name) return;\n',
                        '  if (cfg.Type == "postgres") return;\n'):
            with self.subTest(planted=planted):
                self.files["services/base/base.cpp"] = '#include "base/base.h"\nvoid f() {\n' + planted + '}\n'
                self.assert_one_problem("services/base/base.cpp:3: rule 'database'", "platform::sql::Kind")
        # Where the names are read, and in tests, a comparison stands.
        compare = 'void f() { if (driver == "pgx") return; }\n'
        self.files["services/base/base.cpp"] = '#include "base/base.h"\nvoid f() { if (kind == Kind::kMySQL) {} }\n'
        for path in ("services/platform/sql/kind.cpp", "services/brivant/config.cpp", "services/korvish/korvish.cpp",
                     "services/base/tests/base_test.cpp"):
            self.files[path] = compare
        self.assertEqual(self.problems(), [])

    def test_wixl_only_in_the_package_helper(self):
        self.files["cmake/Native.cmake"] = "add_custom_command(OUTPUT a.msi COMMAND ${WIXL} -o a.msi a.wxs)\n"
        self.files["services/base/CMakeLists.txt"] = "dirlink_msi_package(a OUTPUT a.msi SOURCE a.wxs)\n"
        self.assertEqual(self.problems(), [])
        for planted in ("  COMMAND ${WIXL} -a x64 -o b.msi b.wxs\n", "  COMMAND wixl -o b.msi b.wxs\n"):
            with self.subTest(planted=planted):
                self.files["services/base/tests/CMakeLists.txt"] = "add_custom_command(OUTPUT b.msi\n" + planted + ")\n"
                self.assert_one_problem("services/base/tests/CMakeLists.txt:2: rule 'package'",
                                        "dirlink_msi_package")

    def test_main_exits_1_and_names_each_broken_include(self):
        self.files["services/user/user.cpp"] += '#include "orphan/orphan.h"\n'
        self.problems()
        graph_file = os.path.join(self.root, "graph.json")
        with open(graph_file, "w", encoding="utf-8") as f:
            json.dump({"PROJECT_SOURCE_DIR": self.root, "PROJECT_BINARY_DIR": os.path.join(self.root, "build"),
                       "targets": self.targets}, f)
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            code = check_deps.main(["check-deps", graph_file])
        self.assertEqual(code, 1)
        self.assertIn('services/user/user.cpp:4: #include "orphan/orphan.h"', out.getvalue())


class NativeFloorTest(unittest.TestCase):
    """A small native tree on its floors: the core (0); serialize and file utilities, one component (1); the
    support library (2); the installer layer, whose two targets share a component (3); a shell (4); a test."""

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.root = self._dir.name
        native = os.path.join(self.root, "native")
        self.targets = {
            "native_core": target("STATIC_LIBRARY", f"{native}/core", []),
            "dezudororo_serialize": target("STATIC_LIBRARY", f"{native}/dezudororo", [], ["native_core"]),
            "dezudororo_file_utils": target("STATIC_LIBRARY", f"{native}/dezudororo/common/file_utils", [],
                                            ["native_core", "dezudororo_serialize"]),
            "msi_supp": target("STATIC_LIBRARY", f"{native}/inst_supp", [], ["dezudororo_serialize"]),
            "dezudororo_installer": target("STATIC_LIBRARY", f"{native}/dezudororo/installer", [], ["msi_supp"]),
            "custom_dll_core": target("STATIC_LIBRARY", f"{native}/dezudororo/applications", [],
                                      ["dezudororo_installer"]),
            "golvane_companions": target("STATIC_LIBRARY", f"{native}/golvane", [], ["native_core"]),
            "brimwald_helpers": target("STATIC_LIBRARY", f"{native}/dezudororo/brimwald", [], ["native_core"]),
            "fennik": target("SHARED_LIBRARY", f"{native}/fennik", [], ["custom_dll_core", "msi"]),
            "fennik_test": target("EXECUTABLE", f"{native}/fennik/tests", [], ["fennik", "test_kit"]),
            "test_kit": target("STATIC_LIBRARY", f"{native}/testing/msi", [], ["msi_supp"]),
            "native_bench": target("EXECUTABLE", f"{self.root}/bench/native", [], ["custom_dll_core"]),
            "service": target("STATIC_LIBRARY", f"{self.root}/services/service", [], ["native_core"]),
        }
        self.floors = {"native_core": [0, "core"], "dezudororo_serialize": [1, "dezudororo_common"],
                       "dezudororo_file_utils": [1, "dezudororo_common"], "msi_supp": [2, "inst_supp"],
                       "dezudororo_installer": [3, "dezudororo_installer"],
                       "custom_dll_core": [3, "dezudororo_installer"], "golvane_companions": [3, "golvane"],
                       "brimwald_helpers": [3, "brimwald"], "fennik": [4, "fennik_shell"]}
        self.configuration = "win64"
        self.tests = ["fennik_listing"]
        self.utilities = ["fennik_documents"]

    def tearDown(self):
        self._dir.cleanup()

    def problems(self):
        for t in self.targets.values():
            os.makedirs(t["SOURCE_DIR"], exist_ok=True)
        graph = {"PROJECT_SOURCE_DIR": self.root, "PROJECT_BINARY_DIR": os.path.join(self.root, "build"),
                 "CONFIGURATION": self.configuration, "FLOORS": self.floors, "UTILITIES": self.utilities,
                 "TESTS": self.tests, "targets": self.targets}
        return check_deps.check(check_deps.Graph(graph))

    def assert_problems(self, *expected):
        problems = self.problems()
        self.assertEqual(len(problems), len(expected), problems)
        for problem, parts in zip(problems, expected):
            for part in parts:
                self.assertIn(part, problem)

    def test_links_down_and_inside_a_component_pass(self):
        # Tests and benchmarks link any floor; a component links its own targets on its floor; outside native/
        # no floor applies.
        self.assertEqual(self.problems(), [])

    def test_link_above_its_floor(self):
        # The support library reaching up into the installer layer, as msi_supp did.
        self.targets["msi_supp"]["LINK_LIBRARIES"].append("custom_dll_core")
        self.assert_problems(
            ("native/inst_supp/CMakeLists.txt: rule 'floor'", "msi_supp (floor 2, inst_supp) links custom_dll_core "
             "above it (floor 3, dezudororo_installer)"),
            ("rule 'cycle'",))

    def test_link_beside_its_floor(self):
        # The unit-file helper reaching golvane's companion entries, as brimwald_helpers did.
        self.targets["brimwald_helpers"]["LINK_LIBRARIES"].append("golvane_companions")
        self.assert_problems(("native/dezudororo/brimwald/CMakeLists.txt: rule 'floor'",
                              "brimwald_helpers (floor 3, brimwald) links golvane_companions beside it"))

    def test_two_way_tie_inside_a_component(self):
        # The installer layer and the custom-DLL core calling each other, as they did through GetInstallerUI.
        self.targets["dezudororo_installer"]["LINK_LIBRARIES"].append("custom_dll_core")
        self.assert_problems(("rule 'cycle'", "custom_dll_core -> dezudororo_installer -> custom_dll_core"))

    def test_target_without_a_floor(self):
        self.targets["inst_supp_new"] = target("STATIC_LIBRARY", f"{self.root}/native/inst_supp/new", [],
                                               ["native_core"])
        self.assert_problems(("native/inst_supp/new/CMakeLists.txt: rule 'floor'", "inst_supp_new has no floor",
                              "cmake/NativeFloors.cmake"))

    def test_floor_linking_test_support(self):
        self.targets["fennik"]["LINK_LIBRARIES"].append("test_kit")
        self.assert_problems(("rule 'floor'", "fennik (floor 4) links test_kit, which is test support"))

    def test_include_folder_beside_the_roots(self):
        # A short root of a component's own, as dezudororo's serialize/ and http/ had.
        self.targets["dezudororo_serialize"]["INTERFACE_INCLUDE_DIRECTORIES"] += [
            f"{self.root}/native/dezudororo/include", f"{self.root}/native", f"{self.root}/native/core/include",
            f"{self.root}/build/generated"]
        self.assert_problems(("native/dezudororo/CMakeLists.txt: rule 'root'",
                              "dezudororo_serialize adds the include folder native/dezudororo/include"))

    def test_include_climbing_out_of_its_folder(self):
        os.makedirs(f"{self.root}/native/golvane", exist_ok=True)
        with open(f"{self.root}/native/golvane/main.cpp", "w") as f:
            f.write('#include "../dezudororo/x.h"\n')
        self.targets["golvane_companions"]["SOURCES"].append(f"{self.root}/native/golvane/main.cpp")
        self.assert_problems(('native/golvane/main.cpp:1: #include "../dezudororo/x.h": rule \'root\'',))

    def write_export_table(self, tests, file="fennik/factories.cpp"):
        os.makedirs(f"{self.root}/native/fennik", exist_ok=True)
        with open(f"{self.root}/native/fennik/factories.cpp", "w") as f:
            f.write("namespace Fennik {\nnamespace {\nconst char* kName = \"{\";\n}\n"
                    "CommandPtr MakeAddRules(Context& context) { return {}; }\n}  // namespace Fennik\n")
        with open(f"{self.root}/native/fennik/entry.cpp", "w") as f:
            f.write("BOOL FennikEntry() { return TRUE; }\n")
        with open(f"{self.root}/native/fennik/namesake.cpp", "w") as f:
            f.write("namespace Other {\nCommandPtr MakeAddRules(Context& context) { return {}; }\n}\n"
                    "namespace Fennik {\nvoid Use() { Other::MakeAddRules(context); }\n}\n")
        with open(f"{self.root}/native/fennik/exports.table", "w") as f:
            f.write("# Export | runner | factory or body | its file | code | tests | packages\n"
                    f"AddRules | framework | Fennik::MakeAddRules | {file} | fennik | {tests} | -\n"
                    "Nothing  | none      | -                    | -    | fennik | -       | -\n")

    def test_export_table_names_test_programs_of_the_build(self):
        self.write_export_table("fennik_test fennik_listing")
        self.assertEqual(self.problems(), [])
        cases = [
            ("a test program the graph lacks", ("fennik_test fennik_gone_test",),
             ("native/fennik/exports.table:2: rule 'exports'", "AddRules names the test program fennik_gone_test, "
              "which the build lacks")),
            ("a factory file that does not define it", ("fennik_test", "fennik/entry.cpp"),
             ("native/fennik/exports.table:2: rule 'exports'", "Fennik::MakeAddRules is not in "
              "native/fennik/entry.cpp")),
            ("a file with a namesake in another namespace only", ("fennik_test", "fennik/namesake.cpp"),
             ("native/fennik/exports.table:2: rule 'exports'", "Fennik::MakeAddRules is not in "
              "native/fennik/namesake.cpp")),
        ]
        for name, arguments, expected in cases:
            with self.subTest(name):
                self.write_export_table(*arguments)
                self.assert_problems(expected)
        del self.targets["fennik"], self.floors["fennik"], self.targets["fennik_test"]
        self.write_export_table("fennik_gone_test")
        self.assertEqual(self.problems(), [], "a table of a DLL this configuration does not build")

    def write_program_table(self, *rows):
        os.makedirs(f"{self.root}/native/golvane", exist_ok=True)
        with open(f"{self.root}/native/golvane/README.md", "w") as f:
            f.write("# golvane\n\n## What `golvane.exe` is made of\n\n| Target | Folder | What |\n|---|---|---|\n")
            f.writelines(f"| `{name}` | {folder} | one line |\n" for name, folder in rows)
            f.write("\n## Other\n\n| `fennik` | fennik | a later table is not the program's |\n")

    def test_program_table_against_its_links(self):
        self.targets["golvane"] = target("EXECUTABLE", f"{self.root}/native/golvane", [], ["golvane_companions"])
        self.floors["golvane"] = [4, "golvane_shell"]
        rows = [("golvane_companions", "golvane"), ("native_core", "core")]
        self.write_program_table(*rows)
        self.assertEqual(self.problems(), [])
        cases = [
            ("a linked target without its row", rows[:1],
             ("native/golvane/README.md:3: rule 'program'", "golvane.exe links native_core (core), which its table "
              "lacks")),
            ("a row of a target it does not link", rows + [("msi_supp", "inst_supp")],
             ("native/golvane/README.md:9: rule 'program'", "the table names msi_supp, which golvane.exe does not "
              "link")),
            ("a row in the wrong folder", [rows[0], ("native_core", "core/network")],
             ("native/golvane/README.md:8: rule 'program'", "native_core stands in core, not core/network")),
        ]
        for name, table, expected in cases:
            with self.subTest(name):
                self.write_program_table(*table)
                self.assert_problems(expected)

    def write_readme(self, folder, text):
        os.makedirs(f"{self.root}/{folder}", exist_ok=True)
        with open(f"{self.root}/{folder}/README.md", "w") as f:
            f.write(text)

    def test_readme_bullets_name_targets_and_tests_of_the_build(self):
        os.makedirs(f"{self.root}/cmake", exist_ok=True)
        with open(f"{self.root}/cmake/Helpers.cmake", "w") as f:
            f.write("function(dirlink_fake_helper name)\nendfunction()\n")
        readme = ("# fennik\n\nThe DLL.\n\n"
                  "- **Targets:** `fennik` (the DLL, `not_a_name` in parentheses), the check `fennik_documents`;\n"
                  "  made by `dirlink_fake_helper`, with `fennik.def`, `tests/`, `fennik_*`; `fennik_fuzz` and\n"
                  "  `fennik_text_fuzz` (Linux: the fuzz targets).\n"
                  "- **Test programs:** `fennik_test`, `fennik_listing` (locks `wine_system`).\n"
                  "- **Open first:** `unchecked_name`.\n")
        self.write_readme("native/fennik", readme)
        self.write_readme("native/brovin", "# brovin\n\nThe DLL (win32 only).\n\n- **Targets:** `brovin`.\n")
        self.assertEqual(self.problems(), [])
        cases = [
            ("a target the build lacks", readme.replace("`fennik_documents`", "`fennik_gone`"),
             ("native/fennik/README.md:5: rule 'readme'", "the Targets bullet names fennik_gone, which the win64 "
              "build lacks")),
            ("a CTest name the build lacks", readme.replace("`fennik_listing`", "`fennik_listing_gone`"),
             ("native/fennik/README.md:8: rule 'readme'", "the Test programs bullet names fennik_listing_gone")),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                self.write_readme("native/fennik", text)
                self.assert_problems(expected)
        self.write_readme("native/fennik", readme)
        self.configuration = "linux"
        self.targets["fennik_fuzz"] = target("EXECUTABLE", f"{self.root}/native/fennik/fuzz", [])
        self.assert_problems(("native/fennik/README.md:7: rule 'readme'", "names fennik_text_fuzz, which the linux "
                              "build lacks"))
        self.configuration = "win32"
        self.assert_problems(("native/brovin/README.md:5: rule 'readme'", "names brovin, which the win32 build"))


if __name__ == "__main__":
    unittest.main()
