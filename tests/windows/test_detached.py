# SPDX-License-Identifier: GPL-3.0-or-later
"""The job object that holds each scanner holds a helper it started detached (DETACHED_PROCESS,
CREATE_NEW_PROCESS_GROUP) too: the helper is killed with the scanner at the time limit and when the
scanner ends, under Wine."""

import os
import unittest

from support.runs import PATIENCE, wait_until
from support.windows import WindowsScanTest, run_under_wine

FOLDERS = os.environ["VST3SCAN_FOLDERS"]
DETACHED_HELPER = os.environ["VST3SCAN_DETACHED_HELPER"]


def helpers_of(module_name, folder):
    """The helper processes, found in the process table by the module path among their arguments."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                arguments = f.read()
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if b"--helper" in arguments and module_name.encode() in arguments and folder.encode() in arguments \
                and state not in ("Z", "X"):
            found.append(pid)
    return found


class DetachedHelpers(WindowsScanTest):
    def test_a_detached_helper_goes_with_its_scanner(self):
        # (module name, time limit, what the scanner's run comes to)
        rows = [("ends.vst3", "30", "crashed (no report)"), ("hangs.vst3", "2", "timed out after 2 s")]
        for name, limit, outcome in rows:
            with self.subTest(name):
                os.makedirs(self.path(name[:-5]))
                with open(self.path(name[:-5], name), "wb") as f:
                    f.write(b"stand-in module\n")
                folder = os.path.basename(self.dir)
                # The helper sleeps for an hour: a run that waited for it would not end.
                result = run_under_wine([FOLDERS, "--cache", self.win + "\\cache.xml", "--scanner",
                                         "Z:" + DETACHED_HELPER.replace("/", "\\"), "-t", limit,
                                         self.win + "\\" + name[:-5]], timeout=2 * PATIENCE)
                self.assertIn(f"{outcome}: {self.win}\\{name[:-5]}\\{name} (", result.stderr.decode(), result.describe())
                wait_until(lambda: not helpers_of(name, folder), "the helper to end")



if __name__ == "__main__":
    unittest.main()
