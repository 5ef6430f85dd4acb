# SPDX-License-Identifier: GPL-3.0-or-later
"""The scanner's suite base for the Windows executable, run under Wine on fixture modules built for
Windows: the same comparisons as on Linux, in Windows' layout, names and line ends."""

import os
import subprocess

from support.bundles import Layout
from support.runs import PATIENCE, run
from support.scanner import SCANNER, ScanTest, messages

WINE = os.environ["VST3SCAN_WINE"]
WINESERVER = os.path.join(os.path.dirname(WINE), "wineserver")

# A bundle's binary is a DLL named as the bundle: <name>.vst3/Contents/x86_64-win/<name>.vst3. Module
# binaries laid out by a test get this modification time: 2024-01-02 03:04:05.678 UTC, and bundle
# folders this one: 2023-05-06 07:08:09.012 UTC. Windows keeps the milliseconds.
WINDOWS = Layout("x86_64-win", lambda bundle_name: bundle_name, 1683356889012, 1704164645678)
BINARY_FOLDER = WINDOWS.binary_folder
FIXTURE_TIME_HEX = "18cc820db2e"
FOLDER_TIME_HEX = "187efe3afb4"

# Standard output is in text mode: each LF the scanner writes arrives as CR LF.
NO_PATH, UNSUPPORTED, LOAD_FAILED, missing = messages("\r\n")


def wineservers():
    """The process ids of the wineservers running for this suite's prefix."""
    prefix = ("WINEPREFIX=" + os.environ["WINEPREFIX"]).encode()
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                program = f.read().split(b"\0")[0]
            with open(f"/proc/{pid}/environ", "rb") as f:
                environment = f.read().split(b"\0")
        except OSError:
            continue
        if os.path.basename(program).startswith(b"wineserver") and prefix in environment:
            found.append(int(pid))
    return found


def wineserver_state():
    """Whether the prefix's wineserver runs, as a failure message says it."""
    servers = wineservers()
    return (f"the prefix's wineserver running (process {', '.join(map(str, servers))})" if servers
            else "the prefix's wineserver not running")


def run_under_wine(command, timeout=PATIENCE, **options):
    """Runs the Windows program under Wine (support.runs.run); the result's description says too
    whether the prefix's wineserver was running as the run ended."""
    result = run([WINE, *command], timeout=timeout, **options)
    result.circumstances = wineserver_state()
    return result


def windows_path(path):
    """The name under which Wine's drive Z: (the Linux root) shows this Linux path."""
    return "Z:" + path.replace("/", "\\")


class WindowsScanTest(ScanTest):
    layout = WINDOWS
    newline = "\r\n"

    def fresh_folder(self):
        # 24 characters long as Z:\tmp\..., so that expected reports wrap the same way.
        super().fresh_folder()
        self.win = windows_path(self.dir)

    def run_scanner(self, args, cwd=None, stdout=subprocess.PIPE):
        """Runs the scanner under Wine with exactly these arguments (no shell)."""
        return run_under_wine([SCANNER, *args], cwd=cwd, stdout=stdout)

    def placeholders(self):
        """{dir} is the test's folder as Windows names it, {time} the binaries' time and {folder_time}
        the bundle folders'."""
        return {"{dir}": self.win, "{time}": FIXTURE_TIME_HEX, "{folder_time}": FOLDER_TIME_HEX}
