# SPDX-License-Identifier: GPL-3.0-or-later
"""vst3scan-folders on Windows, under Wine: a module named by itself, and the system's reasons
(FormatMessage, in Wine's words) in what a run says when a path cannot be read or written."""

import os
import unittest

from test_folders import FolderScanTest


class NamedPaths(FolderScanTest):
    def test_a_single_file_or_a_bundle_named_is_scanned_as_that_one_module(self):
        single = self.win + "\\Vendor\\Single.vst3"
        self.single("Instrument", name=os.path.join("Vendor", "Single.vst3"))
        self.bundle("Effect")
        for module in [single, self.win + "\\Effect.vst3"]:
            with self.subTest(module=module):
                stdout, result = self.folders("-q", module)
                stderr, status = result.stderr.decode(), result.status
                self.assertEqual((status, stderr), (0, ""), result.describe())
                self.assertEqual(stdout.count("<PLUGIN "), 1)
                self.assertIn(f'file="{module}', stdout)

    def test_a_missing_path_stops_the_run_with_the_systems_reason(self):
        missing = self.win + "\\missing"
        stdout, result = self.folders(missing)
        stderr, status = result.stderr.decode(), result.status
        # Standard error is in text mode: the line ends in CR LF.
        self.assertEqual((stdout, stderr, status), ("", f"vst3scan-folders: cannot read {missing}: File not found\r\n", 1),
                         result.describe())

    def test_a_list_that_cannot_be_created_stops_the_run_before_any_scan(self):
        self.bundle("Effect")
        target = self.win + "\\no-such-folder\\list.xml"
        stdout, result = self.folders("-o", target, self.win)
        stderr, status = result.stderr.decode(), result.status
        self.assertEqual((stdout, status), ("", 3), result.describe())
        self.assertEqual(stderr, f"vst3scan-folders: cannot write the list to {target}: cannot create a file in "
                                 f"{self.win}\\no-such-folder: Path not found\r\n")


if __name__ == "__main__":
    unittest.main()
