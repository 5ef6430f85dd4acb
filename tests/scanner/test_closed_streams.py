# SPDX-License-Identifier: GPL-3.0-or-later
"""Standard input, output or error closed when the scanner starts: each is opened on the null device
before JUCE's start-up can take its number (its message loop opens a socket pair), and what could
not reach a closed standard output is status 3, never a success."""

import os
import re
import subprocess
import unittest

from support.runs import PATIENCE, limit_memory
from support.scanner import SCANNER, ScanTest

STREAMS = {0: "standard input", 1: "standard output", 2: "standard error"}


def closing(fd):
    def close():
        limit_memory()
        os.close(fd)
    return close


class ClosedAtStart(ScanTest):
    def run_closed(self, fd, args):
        return subprocess.run([SCANNER, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=PATIENCE, preexec_fn=closing(fd))

    def test_a_report_or_a_message_for_a_closed_standard_output_is_status_3(self):
        for case, args in {"report": [self.bundle("Effect")], "load failure": [self.bundle("EntryFails")],
                           "no path": [], "missing path": ["/nonexistent/Missing.vst3"],
                           "unsupported": [self.dir]}.items():
            with self.subTest(case):
                result = self.run_closed(1, args)
                self.assertEqual((result.stdout, result.stderr, result.returncode), (b"", b"", 3))

    def test_closed_standard_input_or_error_leaves_the_report_whole(self):
        effect = self.bundle("Effect")
        whole = self.scan([effect])
        for fd in [0, 2]:
            with self.subTest(STREAMS[fd]):
                result = self.run_closed(fd, [effect])
                self.assertEqual(result.returncode, 0)
                self.assertEqual(self.timeless(result.stdout), self.timeless(whole.stdout))

    def test_each_closed_descriptor_is_the_null_device_while_the_plug_in_is_open(self):
        # The plug-in hangs while it is opened: by then JUCE has started up and opened what it opens.
        hang = self.bundle("HangsOnEntry")
        for fd, name in STREAMS.items():
            with self.subTest(name):
                process = self.start_hanging(hang, preexec_fn=closing(fd))
                self.assertTrue(self.socket_open(process.pid), "JUCE's socket pair is open")
                self.assertEqual(os.readlink(f"/proc/{process.pid}/fd/{fd}"), "/dev/null")

    @staticmethod
    def timeless(report):
        """The report with each time of making masked: two scans differ only there."""
        return re.sub(rb'infoUpdateTime="[0-9a-f]+"', b'infoUpdateTime="{now}"', report)

    @staticmethod
    def socket_open(pid):
        try:
            return any(os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:") for fd in os.listdir(f"/proc/{pid}/fd"))
        except OSError:
            return False


if __name__ == "__main__":
    unittest.main()
