# SPDX-License-Identifier: GPL-3.0-or-later
"""Why a Windows module gave no plug-in: the loader's own message (FormatMessage's text for
GetLastError) and, for a DLL of another machine, its PE machine and this one's. The reason goes
to standard error here (VST3SCAN_REASON_FD=2), which the scanner otherwise never writes to, and
through the process layer's reason stream, an inheritable handle, under ReasonProbe."""

import os
import struct
import unittest

from support.runs import run
from support.windows import LOAD_FAILED, WINE, WindowsScanTest, windows_path


REASON_PROBE = "Z:" + os.environ["VST3SCAN_REASON_PROBE"].replace("/", "\\")


class LoaderReasons(WindowsScanTest):
    def scan_with_reason(self, path):
        result = run([WINE, self.scanner, windows_path(path)], timeout=30,
                     env=dict(os.environ, VST3SCAN_REASON_FD="2"))
        return result.stdout, result.stderr.decode("utf-8"), result.status

    def test_each_failure_says_why(self):
        def other_machine():
            path = self.single("Effect", name="Foreign.vst3")
            with open(path, "r+b") as f:
                header_at, = struct.unpack("<I", f.read(0x40)[0x3c:0x40])
                f.seek(header_at + 4)
                f.write(struct.pack("<H", 0xaa64))  # ARM64
            return path

        cases = {
            "a DLL it imports is missing": (
                lambda: self.single("MissingDependency"),
                "MissingDependency.vst3: error 126: Module not found."),
            "a DLL of another machine": (
                other_machine,
                "Foreign.vst3: error 193: Bad EXE format for Foreign.vst3. "
                "(PE machine 0xaa64 (ARM64); this one is 0x8664 (x86-64))"),
            "InitDll returns false": (lambda: self.single("EntryFails"), "EntryFails.vst3: InitDll returned false"),
            "no GetPluginFactory": (lambda: self.single("NoFactory"), "NoFactory.vst3 exports no GetPluginFactory"),
            "a bundle without a binary": (
                lambda: os.makedirs(self.path("Empty.vst3", "Contents")) or self.path("Empty.vst3"),
                "the bundle holds no entry named *.vst3"),
        }
        for case, (make, reason) in cases.items():
            with self.subTest(case):
                self.assertEqual(self.scan_with_reason(make()), (LOAD_FAILED, reason, 0))

    def test_the_reason_stream_is_an_inheritable_handle_named_in_the_environment(self):
        result = run([WINE, REASON_PROBE, "run", REASON_PROBE, "child"], timeout=30)
        # The probe's standard output is in text mode too: each LF it writes, its own or passed on, is CR LF.
        self.assertEqual((result.stdout, result.status), (b"reason: from the child\r\ninheritable\r\r\n", 0))

    def test_the_scanner_writes_its_reason_to_the_stream(self):
        path = windows_path(self.single("MissingDependency"))
        result = run([WINE, REASON_PROBE, "run", "Z:" + self.scanner.replace("/", "\\"), path], timeout=30)
        self.assertEqual((result.stdout, result.status),
                         (b"reason: MissingDependency.vst3: error 126: Module not found.\r\n"
                          b"ERROR: Failed to load (Dependencies missing, license issue, or broken binary).\r\r\n", 0))


if __name__ == "__main__":
    unittest.main()
