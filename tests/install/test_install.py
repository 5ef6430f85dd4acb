# SPDX-License-Identifier: GPL-3.0-or-later
"""The scanner as `cmake --install` lays it out and as the Debian packages from `cpack -G DEB` hold it,
each copy run from where it was put, never from the build tree."""

import email.parser
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from support.install import HOST_MODULE, files_under, installed
from support.runs import PATIENCE
from support.scanner import LOAD_FAILED, NO_PATH, UNSUPPORTED, ScanTest, missing

BUILD = os.environ["VST3SCAN_BUILD"]
VERSION = os.environ["VST3SCAN_VERSION"]
CMAKE = os.environ["CMAKE"]
CPACK = os.environ["CPACK"]

INSTALLED = installed()

MAINTAINER = "vst3scan maintainers <maintainers@users.noreply.c-seed-3303a69a.example>"

# What each Debian package holds: its part of what `cmake --install` lays out, with the manual pages
# compressed, and what Debian asks of every package.
RUNTIME_PACKAGE = sorted(["usr/bin/vst3scan", "usr/bin/vst3scan-folders",
                          "usr/share/doc/vst3scan/COPYING", "usr/share/doc/vst3scan/README.md",
                          "usr/share/doc/vst3scan/changelog.gz", "usr/share/doc/vst3scan/copyright",
                          "usr/share/lintian/overrides/vst3scan",
                          "usr/share/man/man1/vst3scan.1.gz", "usr/share/man/man1/vst3scan-folders.1.gz",
                          "usr/share/vst3scan/vst3scan-folders.schema.json"])
DEVELOPMENT_PACKAGE = sorted(["usr/include/vst3scan/vst3scan_host/" + name for name in HOST_MODULE]
                             + ["usr/lib/cmake/vst3scan/vst3scanConfig.cmake",
                                "usr/lib/cmake/vst3scan/vst3scanConfigVersion.cmake",
                                "usr/lib/cmake/vst3scan/vst3scanBundleScanner.cmake",
                                "usr/share/doc/vst3scan-dev/changelog.gz", "usr/share/doc/vst3scan-dev/copyright"])

# The copyright file's Files paragraphs: the project's own code, then what the programs contain of
# others, each with its licence.
COPYRIGHT_FILES = [
    (["*"], "GPL-3+"),
    (["juce/modules/juce_core/*", "juce/modules/juce_events/*", "juce/modules/juce_audio_basics/*"], "ISC"),
    (["juce/modules/juce_data_structures/*", "juce/modules/juce_graphics/*", "juce/modules/juce_gui_basics/*",
      "juce/modules/juce_gui_extra/*", "juce/modules/juce_audio_processors/*"], "GPL-3"),
    (["juce/modules/juce_audio_processors/format_types/VST3_SDK/*"], "GPL-3"),
    (["juce/modules/juce_audio_processors/format_types/VST3_SDK/base/*",
      "juce/modules/juce_audio_processors/format_types/VST3_SDK/public.sdk/*"], "BSD-3-clause-Steinberg"),
    (["juce/modules/juce_audio_processors/format_types/pslextensions/*"], "public-domain"),
    (["freetype/*"], "FTL or GPL-2+"),
    (["libpng1.6/*"], "libpng-2.0"),
    (["libjpeg-turbo/*"], "IJG and BSD-3-clause-libjpeg-turbo and Zlib"),
    (["brotli/*"], "Expat"),
    (["zlib/*"], "Zlib"),
    (["nlohmann-json3/*"], "Expat"),
    (["gcc-12/libstdc++-v3/*", "gcc-12/libgcc/*"], "GPL-3+ with GCC-exception-3.1"),
]

# Both by design (cmake/LeanBinary.cmake), and overridden with the reason in the package.
LINTIAN_OVERRIDDEN = [f"O: vst3scan: {tag} [usr/bin/{program}]"
                      for tag in ("embedded-library freetype", "embedded-library libpng", "embedded-library zlib",
                                  "hardening-no-pie")
                      for program in ("vst3scan", "vst3scan-folders")]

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
    # The manual pages' file names end in this.
    compressed = ""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vst3scan-root-", dir="/tmp")
        cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)
        cls.install()
        cls.scanner = os.path.join(cls.root, cls.prefix, "bin", "vst3scan")

    def test_files_in_place(self):
        self.assertEqual(files_under(self.root), self.files)

    def test_gpl_text_and_the_readme_licence_section_are_installed(self):
        documents = os.path.join(self.root, self.prefix, "share/doc/vst3scan")
        with open(os.path.join(documents, "COPYING"), "rb") as copying, \
             open("/usr/share/common-licenses/GPL-3", "rb") as gpl:
            self.assertEqual(copying.read(), gpl.read())
        with open(os.path.join(documents, "README.md"), encoding="utf-8") as readme:
            licence = readme.read().partition("\n## Licence\n")[2]
        for names in ["GPL-3.0-or-later", "JUCE 7", "VST 3 SDK", MAINTAINER]:
            self.assertIn(names, licence)

    def test_scans_the_example_and_names_a_missing_path(self):
        self.assertReport([self.bundle("Example")], EXAMPLE)
        path = os.path.join(self.dir, "Missing.vst3")
        self.assertOutput([path], missing(path), 1)

    def test_folder_scan_found_on_the_path_runs_the_scanner_beside_it(self):
        self.bundle("Example")
        environment = dict(os.environ, PATH=os.path.join(self.root, self.prefix, "bin") + os.pathsep + os.environ["PATH"])
        completed = subprocess.run(["vst3scan-folders", "-q", "--cache", os.path.join(self.dir, "cache.xml"), self.dir],
                                   capture_output=True, stdin=subprocess.DEVNULL, timeout=PATIENCE, env=environment,
                                   cwd=tempfile.gettempdir())
        self.assertEqual((completed.stderr, completed.returncode), (b"", 0))
        self.assertIn(b'<PLUGIN name="Example Gain" format="VST3"', completed.stdout)
        self.assertIn(('file="' + self.dir + '/Example.vst3"').encode(), completed.stdout)

    def test_manual_pages_render_without_warnings_and_show_what_a_user_needs(self):
        # vst3scan's page every error line; vst3scan-folders' every option, exit status and examples;
        # each names the other.
        folders_options = ["--output", "--cache", "--scanner", "--jobs", "--timeout", "--retry", "--rescan",
                           "--failed", "--quiet", "--help", "--version", "--format", "--progress", "BLACKLISTED", "130, 143",
                           "vst3scan-folders.schema.json",
                           "EXAMPLES", "$ vst3scan-folders --failed plugins", "vst3scan(1)"]
        for name, shows in [("vst3scan.1", [LOAD_FAILED, NO_PATH, missing("PATH"), UNSUPPORTED, b"vst3scan-folders(1)"]),
                            ("vst3scan-folders.1", [text.encode() for text in folders_options])]:
            with self.subTest(name):
                page = os.path.join(self.root, self.prefix, "share/man/man1", name + self.compressed)
                with open(page, "rb") as file:
                    source = gzip.decompress(file.read()) if self.compressed else file.read()
                strict = subprocess.run(["groff", "-man", "-Tutf8", "-ww"], input=source, capture_output=True)
                self.assertEqual((strict.stderr, strict.returncode), (b"", 0))
                shown = subprocess.run(["man", "-l", page], capture_output=True)
                self.assertEqual((shown.stderr, shown.returncode), (b"", 0))
                # man hyphenates nothing inside these, but may mark hyphens: compare the plain text.
                plain = re.sub(rb".\x08", b"", shown.stdout).replace("\u2010".encode(), b"-")
                for text in shows:
                    self.assertIn(text, plain)


class CMakeInstall(Installed, ScanTest):
    files = INSTALLED

    @classmethod
    def install(cls):
        tool(CMAKE, "--install", BUILD, "--prefix", cls.root)


class DebianPackage(Installed, ScanTest):
    """The packages cpack makes, vst3scan and vst3scan-dev, unpacked together with dpkg-deb."""

    prefix = "usr"
    compressed = ".gz"
    files = sorted(RUNTIME_PACKAGE + DEVELOPMENT_PACKAGE)

    @classmethod
    def install(cls):
        cls.packages = tempfile.mkdtemp(prefix="vst3scan-deb-", dir="/tmp")
        cls.addClassCleanup(shutil.rmtree, cls.packages, ignore_errors=True)
        cls.architecture = tool("dpkg", "--print-architecture").strip()
        cls.runtime, cls.development = (os.path.join(cls.packages, f"{name}_{VERSION}_{cls.architecture}.deb")
                                        for name in ("vst3scan", "vst3scan-dev"))
        tool(CPACK, "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", cls.packages)
        for package in (cls.runtime, cls.development):
            tool("dpkg-deb", "-x", package, cls.root)

    def test_each_package_holds_its_part(self):
        self.assertEqual(sorted(os.listdir(self.packages)),
                         ["_CPack_Packages", os.path.basename(self.development), os.path.basename(self.runtime)])
        for package, files in [(self.runtime, RUNTIME_PACKAGE), (self.development, DEVELOPMENT_PACKAGE)]:
            with self.subTest(package):
                listed = tool("dpkg-deb", "--contents", package).splitlines()
                self.assertEqual(sorted(line.split()[5][2:] for line in listed if not line.endswith("/")), files)

    def test_package_names_and_control_fields(self):
        # dpkg-shlibdeps picks each version from the symbols the binary uses; the names are the contract.
        for package, expected in [(self.runtime, f"""\
Package: vst3scan
Version: {VERSION}
Architecture: {self.architecture}
Maintainer: {MAINTAINER}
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
"""), (self.development, f"""\
Package: vst3scan-dev
Version: {VERSION}
Architecture: {self.architecture}
Maintainer: {MAINTAINER}
Section: libdevel
Depends: vst3scan (= {VERSION}), juce-modules-source
Description: JUCE module for hosts that scan VST3 plug-ins with vst3scan
 The JUCE module vst3scan_host gives a JUCE host's own plug-in scanning
 (KnownPluginList, PluginDirectoryScanner) vst3scan's out-of-process scan: a
 custom scanner that runs each VST3 module through vst3scan in a process of its
 own, with a time limit. The module is source code, compiled into the host with
 the host's own JUCE; find_package(vst3scan) finds it from CMake.
""")]:
            with self.subTest(package):
                fields = tool("dpkg-deb", "--field", package,
                              "Package", "Version", "Architecture", "Maintainer", "Section", "Depends", "Description")
                if package == self.runtime:
                    fields = re.sub(r" \([^)]*\)", "", fields)
                self.assertEqual(fields, expected)

    def test_lintian_reports_only_the_overridden_tags(self):
        # Every tag lintian reports, overridden ones too (marked O:), on one line each; the N: lines
        # are the reasons the overrides give. (With --show-overrides, --fail-on counts those overridden.)
        completed = subprocess.run(["lintian", "--fail-on", "none", "--show-overrides", self.runtime, self.development],
                                   capture_output=True, text=True)
        hints = sorted(line for line in completed.stdout.splitlines() if not line.startswith("N:"))
        self.assertEqual((hints, completed.returncode), (sorted(LINTIAN_OVERRIDDEN), 0), completed.stderr)

    def test_changelog_begins_with_this_version(self):
        for package in ("vst3scan", "vst3scan-dev"):
            with self.subTest(package):
                with gzip.open(os.path.join(self.root, "usr/share/doc", package, "changelog.gz"), "rt") as changelog:
                    self.assertEqual(changelog.readline(), f"vst3scan ({VERSION}) unstable; urgency=medium\n")

    def test_copyright_file_is_machine_readable_and_covers_all_the_programs_hold(self):
        for package in ("vst3scan", "vst3scan-dev"):
            with self.subTest(package):
                with open(os.path.join(self.root, "usr/share/doc", package, "copyright"), encoding="utf-8") as file:
                    header, *paragraphs = [email.parser.HeaderParser().parsestr(paragraph)
                                           for paragraph in file.read().split("\n\n")]
                self.assertEqual([(header["Format"], header["Upstream-Name"], header["Upstream-Contact"])],
                                 [("https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/", "vst3scan",
                                   MAINTAINER)])
                # A line that is neither a field nor a field's continuation is a defect.
                for paragraph in [header, *paragraphs]:
                    self.assertEqual(paragraph.defects, [])
                self.assertEqual([paragraph.as_string() for paragraph in paragraphs if "License" not in paragraph], [])
                files = [paragraph for paragraph in paragraphs if "Files" in paragraph]
                self.assertEqual([(paragraph["Files"].split(), paragraph["License"].split("\n")[0]) for paragraph in files],
                                 COPYRIGHT_FILES)
                for paragraph in files:
                    self.assertIn("Copyright", paragraph)
                # Each licence named has its text: in its Files paragraph, or in a License paragraph.
                texts = {licence.split("\n")[0] for licence in
                         [paragraph["License"] for paragraph in paragraphs if "Files" not in paragraph]
                         + [paragraph["License"] for paragraph in files if "\n" in paragraph["License"]]}
                named = {name for _, licence in COPYRIGHT_FILES for name in re.split(" or | and ", licence)}
                self.assertEqual(named - texts, set())


if __name__ == "__main__":
    unittest.main()
