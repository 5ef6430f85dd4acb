# SPDX-License-Identifier: GPL-3.0-or-later
"""The progress line on a terminal (a pseudo-terminal here): it never wraps, whatever the width, and
is gone when the run ends."""

import fcntl
import os
import re
import select
import struct
import subprocess
import termios
import time
import unittest

from harness import STAND_IN, FolderTest


class ProgressLine(FolderTest):
    def run_on_terminal(self, columns, args, list_too=False):
        """Runs with standard error (and standard output, with list_too) on a pseudo-terminal of this
        width; returns all it wrote there."""
        leader, follower = os.openpty()
        fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        run = subprocess.Popen(self.command(args, STAND_IN), env=self.env, stdin=subprocess.DEVNULL,
                               stdout=follower if list_too else subprocess.DEVNULL, stderr=follower)
        os.close(follower)
        written = b""
        deadline = time.time() + 30
        while time.time() < deadline:
            ready, _, _ = select.select([leader], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(leader, 65536)
                except OSError:         # the other end closed
                    break
                if not chunk:
                    break
                written += chunk
            elif run.poll() is not None:
                break
        os.close(leader)
        self.assertEqual(run.wait(timeout=10), 0)
        return written.decode()

    def test_no_progress_line_is_as_wide_as_the_terminal_and_the_last_one_is_cleared(self):
        self.env["VST3SCAN_STAND_IN_SLEEP"] = "0.5"
        deep = os.path.join(self.tree, "a vendor with a long name", "and a collection with a longer one")
        for i in range(4):
            self.stand_in_bundle(f"sleep-{i}-with-a-name-long-enough-to-need-shortening", folder=deep)
        for columns in [40, 200]:
            with self.subTest(columns=columns):
                os.remove(self.cache) if os.path.exists(self.cache) else None
                text = self.run_on_terminal(columns, ["-j", "2", self.tree])
                # The terminal turns each LF into CR LF; each update starts with CR and ends by
                # erasing the rest of the line.
                shown = [re.sub(r"\x1b\[K", "", part) for part in re.split(r"\r\n|\r|\n", text)]
                progress = [line for line in shown if line.startswith("[")]
                self.assertGreaterEqual(len(progress), 2, text)
                for line in progress:
                    self.assertLess(len(line), columns, line)
                if columns == 40:
                    self.assertTrue(any("..." in line for line in progress), progress)
                # After the last update the line is cleared before the summary.
                last_progress = text.rindex("\x1b[K\r")
                self.assertTrue(text[last_progress:].startswith("\x1b[K\r\x1b[Kvst3scan-folders: "), text[last_progress:])

    def test_no_progress_line_is_drawn_on_the_terminal_that_receives_the_list(self):
        self.env["VST3SCAN_STAND_IN_SLEEP"] = "0.5"
        modules = [self.stand_in_bundle(f"sleep-{i}") for i in range(3)]
        text = self.run_on_terminal(80, ["-j", "1", self.tree], list_too=True)
        lines = re.split(r"\r*\n", text)
        # No line is kept up to date there: each module gets a line of its own, and the list starts one.
        self.assertIsNone(re.search(r"\[\d+/\d+\]|\x1b\[K", text), text)
        self.assertEqual(sorted(re.sub(r" \(\d+\.\d{3} s\)$", "", line) for line in lines if line.startswith("ok: ")),
                         [f"ok: {module}" for module in modules])
        self.assertIn('<?xml version="1.0" encoding="UTF-8"?>', lines)

if __name__ == "__main__":
    unittest.main()
