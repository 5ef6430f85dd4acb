# SPDX-License-Identifier: GPL-3.0-or-later
"""The Windows executable as built: a console program that needs only DLLs every Windows has. Wine
has DLLs of its own that Windows lacks (zlib1.dll among them), so running the program under Wine
cannot show this; its import table does."""

import os
import re
import subprocess
import unittest

SCANNER = os.environ["VST3SCAN"]
OBJDUMP = os.environ["VST3SCAN_OBJDUMP"]


def headers(path):
    return subprocess.run([OBJDUMP, "-p", path], capture_output=True, text=True, check=True).stdout


class Executable(unittest.TestCase):
    def test_imports_system_dlls_only(self):
        self.assertEqual(sorted(re.findall(r"DLL Name: (\S+)", headers(SCANNER)), key=str.lower), [
            "ADVAPI32.dll", "comdlg32.dll", "dxgi.dll", "GDI32.dll", "IMM32.dll", "KERNEL32.dll", "msvcrt.dll",
            "ole32.dll", "OLEAUT32.dll", "SHELL32.dll", "SHLWAPI.dll", "USER32.dll", "VERSION.dll", "WININET.dll",
            "WINMM.dll", "WS2_32.dll", "WSOCK32.dll"])

    def test_is_an_x86_64_console_program(self):
        text = headers(SCANNER)
        self.assertIn("file format pei-x86-64", text)
        self.assertRegex(text, r"Subsystem\s+00000003\s+\(Windows CUI\)")


if __name__ == "__main__":
    unittest.main()
