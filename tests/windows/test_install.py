# SPDX-License-Identifier: GPL-3.0-or-later
"""The Windows executable as `cmake --install` lays it out and as the zip from `cpack -G ZIP` holds it,
each copy run under Wine from where it was put."""

import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from support.install import files_under, installed
from support.windows import missing, run_under_wine, windows_path

BUILD = os.environ["VST3SCAN_BUILD"]
VERSION = os.environ["VST3SCAN_VERSION"]
CMAKE = os.environ["CMAKE"]
CPACK = os.environ["CPACK"]

INSTALLED = installed(".exe")


class Install(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vst3scan-", dir="/tmp")
        cls.addClassCleanup(shutil.rmtree, cls.dir, ignore_errors=True)
        cls.prefix = os.path.join(cls.dir, "prefix")
        cls.packages = os.path.join(cls.dir, "packages")
        cls.unzipped = os.path.join(cls.dir, "unzipped")
        config = os.path.join(BUILD, "CPackConfig.cmake")
        for command in ([CMAKE, "--install", BUILD, "--prefix", cls.prefix],
                        [CPACK, "-G", "ZIP", "--config", config, "-B", cls.packages]):
            subprocess.run(command, capture_output=True, check=True)
        cls.top = f"vst3scan-{VERSION}-win64"
        with zipfile.ZipFile(os.path.join(cls.packages, cls.top + ".zip")) as archive:
            cls.members = sorted(name for name in archive.namelist() if not name.endswith("/"))
            archive.extractall(cls.unzipped)

    def test_install_and_zip_hold_the_same_files(self):
        self.assertEqual(files_under(self.prefix), INSTALLED)
        self.assertEqual(sorted(os.listdir(self.packages)), ["_CPack_Packages", self.top + ".zip"])
        self.assertEqual(self.members, [self.top + "/" + name for name in INSTALLED])

    def test_each_copy_names_a_missing_path(self):
        path = windows_path(os.path.join(self.dir, "Missing.vst3"))
        for copy in (self.prefix, os.path.join(self.unzipped, self.top)):
            with self.subTest(copy):
                result = run_under_wine([os.path.join(copy, "bin", "vst3scan.exe"), path])
                self.assertEqual((result.stdout, result.stderr, result.status), (missing(path), b"", 1),
                                 result.describe())


if __name__ == "__main__":
    unittest.main()
