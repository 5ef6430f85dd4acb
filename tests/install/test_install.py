# SPDX-License-Identifier: GPL-3.0-or-later
"""The scanner as `cmake --install` lays it out and as the Debian package from `cpack -G DEB` holds it,
each copy run from where it was put, never from the build tree."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from support.install import files_under, installed
from support.scanner import LOAD_FAILED, NO_PATH, UNSUPPORTED, ScanTest, missing

BUILD = os.environ["VST3SCAN_BUILD"]
VERSION = os.environ["VST3SCAN_VERSION"]
CMAKE = os.environ["CMAKE"]
CPACK = os.environ["CPACK"]

INSTALLED = installed()

# The example plug-in, as the README shows it.
EXAMPLE = '''
  <PLUGIN name="Example Gain" format="VST3" category="Fx|Tools" manufacturer="Example Audio"
          version="1.0.0" file="{dir}/Example.vst3" uniqueId="b23cf8b"
          isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="16bf72d3"/>'''


def tool(*args):
    """Runs a build or packaging tool, which must succeed, and returns what it printed."""
    return subprocess.run(args, capture_output=True, check=True, text=True).stdout


class Installed:
    """What every installed copy must do. A subclass lays the copy out under cls.root, its files
    under cls.prefix."""

    prefix = ""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vst3scan-root-", dir="/tmp")
        cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)
        cls.install()
        cls.scanner = os.path.join(cls.root, cls.prefix, "bin", "vst3scan")

    def test_files_in_place(self):
        self.assertEqual(files_under(self.root), [os.path.join(self.prefix, name) for name in INSTALLED])

    def test_scans_the_example_and_names_a_missing_path(self):
        self.assertReport([self.bundle("Example")], EXAMPLE)
        path = os.path.join(self.dir, "Missing.vst3")
        self.assertOutput([path], missing(path), 1)

    def test_folder_scan_found_on_the_path_runs_the_scanner_beside_it(self):
        self.bundle("Example")
        environment = dict(os.environ, PATH=os.path.join(self.root, self.prefix, "bin") + os.pathsep + os.environ["PATH"])
        completed = subprocess.run(["vst3scan-folders", "-q", "--cache", os.path.join(self.dir, "cache.xml"), self.dir],
                                   capture_output=True, stdin=subprocess.DEVNULL, timeout=30, env=environment,
                                   cwd=tempfile.gettempdir())
        self.assertEqual((completed.stderr, completed.returncode), (b"", 0))
        self.assertIn(b'<PLUGIN name="Example Gain" format="VST3"', completed.stdout)
        self.assertIn(('file="' + self.dir + '/Example.vst3"').encode(), completed.stdout)

    def test_manual_pages_render_without_warnings_and_show_what_a_user_needs(self):
        # vst3scan's page every error line; vst3scan-folders' every option and exit status.
        folders_options = ["--output", "--cache", "--scanner", "--jobs", "--timeout", "--retry", "--rescan",
                           "--failed", "--quiet", "--help", "--version", "BLACKLISTED", "130, 143"]
        for name, shows in [("vst3scan.1", [LOAD_FAILED, NO_PATH, missing("PATH"), UNSUPPORTED]),
                            ("vst3scan-folders.1", [text.encode() for text in folders_options])]:
            with self.subTest(name):
                page = os.path.join(self.root, self.prefix, "share/man/man1", name)
                strict = subprocess.run(["groff", "-man", "-Tutf8", "-ww", page], capture_output=True)
                self.assertEqual((strict.stderr, strict.returncode), (b"", 0))
                shown = subprocess.run(["man", "-l", page], capture_output=True)
                self.assertEqual((shown.stderr, shown.returncode), (b"", 0))
                # man hyphenates nothing inside these, but may mark hyphens: compare the plain text.
                plain = re.sub(rb".\x08", b"", shown.stdout).replace("\u2010".encode(), b"-")
                for text in shows:
                    self.assertIn(text, plain)


class CMakeInstall(Installed, ScanTest):
    @classmethod
    def install(cls):
        tool(CMAKE, "--install", BUILD, "--prefix", cls.root)


class DebianPackage(Installed, ScanTest):
    """The package cpack makes, unpacked with dpkg-deb."""

    prefix = "usr"

    @classmethod
    def install(cls):
        cls.packages = tempfile.mkdtemp(prefix="vst3scan-deb-", dir="/tmp")
        cls.addClassCleanup(shutil.rmtree, cls.packages, ignore_errors=True)
        cls.architecture = tool("dpkg", "--print-architecture").strip()
        cls.package = os.path.join(cls.packages, f"vst3scan_{VERSION}_{cls.architecture}.deb")
        tool(CPACK, "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", cls.packages)
        tool("dpkg-deb", "-x", cls.package, cls.root)

    def test_package_name_and_control_fields(self):
        self.assertEqual(sorted(os.listdir(self.packages)), ["_CPack_Packages", os.path.basename(self.package)])
        fields = tool("dpkg-deb", "--field", self.package,
                      "Package", "Version", "Architecture", "Maintainer", "Section", "Depends", "Description")
        # dpkg-shlibdeps picks each version from the symbols the binary uses; the names are the contract.
        self.assertEqual(re.sub(r" \([^)]*\)", "", fields), f"""\
Package: vst3scan
Version: {VERSION}
Architecture: {self.architecture}
Maintainer: vst3scan developers <vst3scan@example.org>
Section: sound
Depends: libc6
Description: command-line scanner for VST3 audio plug-ins
 vst3scan examines one VST3 plug-in module and prints what it holds: an XML
 report with one description for each audio-processor class, or one error line.
 Plug-in hosts run it as a separate process for each module they find, so that
 a plug-in that crashes or hangs while it is opened takes down only the scanner.
 It is built on JUCE's VST3 hosting.
 vst3scan-folders scans whole plug-in folders that way, in parallel, with a time
 limit and a cache, into the plug-in list JUCE hosts load.
""")


if __name__ == "__main__":
    unittest.main()
