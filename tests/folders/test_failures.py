# SPDX-License-Identifier: GPL-3.0-or-later
"""Each failed module named: after a cold run, after a warm one (remembered), and by --failed, which
shows what the cache remembers without scanning or writing anything."""

import os
import unittest

from harness import LIMIT, STAND_IN, FolderTest, longer


class FailuresNamed(FolderTest):
    def setUp(self):
        super().setUp()
        self.one, self.two = os.path.join(self.tree, "one"), os.path.join(self.tree, "two")
        self.segv = self.stand_in_bundle("segv", folder=self.one)
        self.hang = self.stand_in_bundle("hang", folder=self.one)
        self.ok = self.stand_in_bundle("ok", folder=self.one)
        self.failing = self.stand_in_bundle("fail", folder=self.two)

    def scan(self, *args):
        return self.stand_in(["-o", self.list, "-t", str(LIMIT), "-j", "4", *args])

    def test_after_a_cold_run_and_after_a_warm_one(self):
        cold = self.scan(self.tree)
        self.assertEqual(cold.status, 2, cold.stderr)
        self.assertEqual(cold.lines[-6:], [
            "vst3scan-folders: 4 modules found: 0 from the cache, 4 scanned; 1 plug-in listed",
            f"vst3scan-folders: timed out after {LIMIT} s: {self.hang}" + longer(self.hang),
            f"vst3scan-folders: crashed (SIGSEGV): {self.segv}",
            f"vst3scan-folders: failed to load: {self.failing}",
            "vst3scan-folders: failed: 1 crashed, 1 timed out, 1 failed to load (--retry scans them again)",
            f"vst3scan-folders: list written to {self.list}"])

        warm = self.scan(self.tree)
        self.assertEqual(warm.lines, [
            "vst3scan-folders: 4 modules found: 4 from the cache, 0 scanned; 1 plug-in listed",
            f"vst3scan-folders: timed out after {LIMIT} s, remembered: {self.hang}" + longer(self.hang),
            f"vst3scan-folders: crashed (SIGSEGV), remembered: {self.segv}",
            f"vst3scan-folders: failed to load, remembered: {self.failing}",
            "vst3scan-folders: failed: 1 crashed, 1 timed out, 1 failed to load (--retry scans them again)",
            f"vst3scan-folders: list unchanged: {self.list}"])

        # Quiet: neither named nor counted.
        self.assertEqual((self.scan("-q", self.tree).stderr, self.scan("-q", self.tree).status), (b"", 2))

    def test_failed_shows_what_is_remembered_under_the_paths_named_and_touches_nothing(self):
        self.assertEqual(self.scan(self.tree).status, 2)
        self.calls()
        before = (self.read(self.list), self.read(self.cache), sorted(os.listdir(self.dir)))
        cases = [
            ([self.tree], 2, f"timed out after {LIMIT} s, remembered: {self.hang}{longer(self.hang)}\n"
                             f"crashed (SIGSEGV), remembered: {self.segv}\n"
                             f"failed to load, remembered: {self.failing}\n"),
            ([self.two], 2, f"failed to load, remembered: {self.failing}\n"),
            ([self.segv], 2, f"crashed (SIGSEGV), remembered: {self.segv}\n"),
            ([self.ok], 0, ""),
        ]
        for operands, status, output in cases:
            with self.subTest(operands=operands):
                result = self.failed(operands)
                self.assertEqual((result.status, result.stdout.decode(), result.stderr), (status, output, b""))
                self.assertEqual(self.calls(), [])
                self.assertEqual((self.read(self.list), self.read(self.cache), sorted(os.listdir(self.dir))), before)

    def test_failed_refuses_the_options_of_a_scan_and_touches_nothing(self):
        self.assertEqual(self.scan(self.tree).status, 2)
        self.calls()
        before = (self.read(self.list), self.read(self.cache), sorted(os.listdir(self.dir)))
        for option in [["-o", os.path.join(self.dir, "new.xml")], ["--scanner", STAND_IN], ["-j", "2"], ["-t", "5"],
                       ["--retry"], ["--rescan"], ["--allow-empty"]]:
            with self.subTest(option=option):
                result = self.failed([*option, self.tree])
                self.assertEqual((result.status, result.stdout, result.lines[0]),
                                 (1, b"", f"vst3scan-folders: option '{option[0]}' does nothing with --failed"))
                self.assertEqual(self.calls(), [])
                self.assertEqual((self.read(self.list), self.read(self.cache), sorted(os.listdir(self.dir))), before)

    def test_failed_without_operands_counts_what_it_remembers_outside_the_standard_folders(self):
        self.assertEqual(self.scan(self.tree).status, 2)
        home = os.path.join(self.dir, "home")
        os.makedirs(os.path.join(home, ".vst3"))
        self.env["HOME"] = home
        result = self.failed([])
        self.assertEqual((result.status, result.stdout, result.stderr),
                         (0, b"", b"vst3scan-folders: 3 failed modules are remembered outside the standard folders"
                                  b" (--failed FOLDER lists those in FOLDER)\n"))
        self.assertEqual(self.failed(["-q"]).stderr, b"")
        self.assertEqual(self.failed([self.segv]).stderr, b"")

    def test_failed_without_a_cache_finds_nothing(self):
        result = self.failed([self.tree])
        self.assertEqual((result.status, result.stdout, result.stderr), (0, b"", b""))
        self.assertFalse(os.path.exists(self.cache))


if __name__ == "__main__":
    unittest.main()
