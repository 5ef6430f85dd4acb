# SPDX-License-Identifier: GPL-3.0-or-later
"""What the run is given to look at: folders and modules named on the command line, each checked
before anything is touched, and the standard folders when none is named."""

import os
import unittest

from harness import FolderTest
from support.outputs import EMPTY_LIST, files_of, parse_list


class NamedPaths(FolderTest):
    def setUp(self):
        super().setUp()
        self.ok = self.stand_in_bundle("ok")
        self.failing = self.stand_in_bundle("fail")

    def first_run(self):
        result = self.stand_in(["-o", self.list, self.tree])
        self.assertEqual(result.status, 2, result.stderr)
        self.calls()
        return self.read(self.list), self.read(self.cache)

    def test_a_path_that_is_missing_or_neither_folder_nor_module_stops_the_run_and_leaves_every_file_as_it_was(self):
        before = self.first_run()
        a_file = os.path.join(self.dir, "notes.txt")
        self.write(a_file, b"not a module\n")
        missing = os.path.join(self.dir, "plugins-typo")
        missing_module = os.path.join(self.tree, "Gone.vst3")
        cases = [
            ([missing], f"cannot read {missing}: No such file or directory"),
            ([self.tree, missing], f"cannot read {missing}: No such file or directory"),
            ([missing_module], f"cannot read {missing_module}: No such file or directory"),
            ([os.path.join(a_file, "x.vst3")], f"cannot read {a_file}/x.vst3: Not a directory"),
            ([a_file, self.tree], f"{a_file} is neither a folder nor a VST3 module"),
            (["/dev/null"], "/dev/null is neither a folder nor a VST3 module"),
        ]
        for operands, message in cases:
            for options in [[], ["-q"], ["--rescan"], ["--failed"]]:
                with self.subTest(operands=operands, options=options):
                    result = (self.failed(operands) if options == ["--failed"]
                              else self.stand_in([*options, "-o", self.list, *operands]))
                    self.assertEqual((result.status, result.stdout, result.stderr),
                                     (1, b"", f"vst3scan-folders: {message}\n".encode()))
                    self.assertEqual((self.read(self.list), self.read(self.cache)), before)
                    self.assertEqual(self.calls(), [])

    def test_a_module_named_is_scanned_as_that_one_module(self):
        single = os.path.join(self.dir, "single.vst3")
        self.write(single, b"a single-file module\n")
        for module in [self.ok, single]:
            with self.subTest(module=module):
                result = self.stand_in(["-o", self.list, module])
                self.assertEqual(result.status, 0, result.stderr)
                self.assertEqual(self.calls(), [module])
                self.assertEqual(result.lines, [
                    f"ok: {module} (D)",
                    "vst3scan-folders: 1 module found: 0 from the cache, 1 scanned; 1 plug-in listed",
                    f"vst3scan-folders: list written to {self.list}"])
                self.assertEqual(files_of(parse_list(self.read(self.list))[0]), [module])

                again = self.stand_in(["-o", self.list, module])
                self.assertEqual((again.status, self.calls()), (0, []))

    def test_a_module_named_beside_its_own_folder_is_listed_once_and_a_bundle_named_is_not_searched(self):
        inner = self.stand_in_bundle("ok-inner", folder=os.path.join(self.ok, "Contents"))
        result = self.stand_in(["-o", self.list, self.ok, self.tree])
        self.assertEqual(result.status, 2, result.stderr)
        self.assertEqual(sorted(self.calls()), sorted([self.ok, self.failing]))
        self.assertNotIn(inner, files_of(parse_list(self.read(self.list))[0]))

    def test_an_empty_folder_gives_an_empty_list(self):
        empty = os.path.join(self.dir, "empty")
        os.makedirs(empty)
        result = self.stand_in(["-o", self.list, empty])
        self.assertEqual((result.status, self.read(self.list)), (0, EMPTY_LIST))


class StandardFolders(FolderTest):
    def test_the_standard_folders_that_do_not_exist_are_not_mentioned(self):
        home = os.path.join(self.dir, "home")
        module = self.stand_in_bundle("ok", folder=os.path.join(home, ".vst3"))
        self.env["HOME"] = home
        result = self.stand_in(["-o", self.list])
        self.assertEqual(result.status, 0, result.stderr)
        self.assertIn(f"ok: {module} (D)", result.lines)
        self.assertIn(module, files_of(parse_list(self.read(self.list))[0]))
        for line in result.lines:
            self.assertFalse(line.startswith("vst3scan-folders: warning"), line)
            self.assertNotIn("/usr/local/lib/vst3", line)


class FoldersWithoutModules(FolderTest):
    """A folder that holds no module, named by mistake, must not empty a list that hosts load."""

    def setUp(self):
        super().setUp()
        self.ok = self.stand_in_bundle("ok")
        self.empty = os.path.join(self.dir, "lv2")
        os.makedirs(os.path.join(self.empty, "Something.lv2"))
        result = self.stand_in(["-q", "-o", self.list, self.tree])
        self.assertEqual(result.status, 0, result.stderr)
        self.calls()

    def test_a_list_of_vst3_entries_is_kept_when_no_module_is_found(self):
        before = (self.read(self.list), self.read(self.cache))
        for options in [[], ["-q"], ["--rescan"]]:
            with self.subTest(options=options):
                result = self.stand_in([*options, "-o", self.list, self.empty])
                self.assertEqual((result.status, result.stdout, result.lines), (1, b"", [
                    f"vst3scan-folders: warning: no VST3 module found in {self.empty}",
                    f"vst3scan-folders: no VST3 module found in {self.empty}: the list {self.list}, which holds"
                    " 1 VST3 entry, is left as it is (--allow-empty replaces it)"]))
                self.assertEqual((self.read(self.list), self.read(self.cache)), before)
                self.assertEqual(self.calls(), [])

    def test_allow_empty_writes_the_empty_list(self):
        result = self.stand_in(["-q", "--allow-empty", "-o", self.list, self.empty])
        self.assertEqual((result.status, result.lines),
                         (0, [f"vst3scan-folders: warning: no VST3 module found in {self.empty}"]))
        self.assertEqual(self.read(self.list), EMPTY_LIST)

    def test_a_folder_without_modules_beside_others_is_warned_of_and_the_run_goes_on(self):
        result = self.stand_in(["-o", self.list, self.empty, self.tree])
        self.assertEqual(result.status, 0, result.stderr)
        self.assertEqual(result.lines[0], f"vst3scan-folders: warning: no VST3 module found in {self.empty}")
        plugins, _ = parse_list(self.read(self.list))
        self.assertEqual(files_of(plugins), [self.ok])


if __name__ == "__main__":
    unittest.main()
