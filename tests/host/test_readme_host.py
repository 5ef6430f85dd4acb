# SPDX-License-Identifier: GPL-3.0-or-later
"""The README's minimal host, built through add_subdirectory of this tree and through find_package of an
install (build_readme_host.py), scanning fixture modules with the scanner it finds by
vst3scan::findScanner(): what it prints, which scanner it takes, how a scanner that cannot be started
is reported, what its install holds; and the host without VST3 hosting, which must not build."""

import contextlib
import os
import shutil
import subprocess
import tempfile
import unittest

import readme_host
from readme_host import WAYS_IN, built_scanner, host_executable
from support.bundles import BundleTest


# JUCE's sortAlphabetically orders the types by name; the blacklist and the failed files are sorted.
SCANNED = """\
plugin Fixture Effect: {dir}/Effect.vst3
plugin Suite Analyser: {dir}/Suite.vst3
plugin Suite Compressor: {dir}/Suite.vst3
plugin Suite Delay: {dir}/Suite.vst3
blacklisted {dir}/CrashesOnEntry.vst3
failed {dir}/EntryFails.vst3
"""

NOT_SCANNED = """\
failed {dir}/CrashesOnEntry.vst3
failed {dir}/Effect.vst3
failed {dir}/EntryFails.vst3
failed {dir}/Suite.vst3
"""

START_FAILURE = "Could not start vst3scan, so VST3 modules were not scanned: {reason}"

# The first bytes of an ELF executable for 64-bit Arm, which this machine's kernel does not run.
ARM_EXECUTABLE = (b"\x7fELF\x02\x01\x01" + bytes(9) + b"\x02\x00\xb7\x00\x01\x00\x00\x00" + bytes(40))


@contextlib.contextmanager
def moved_away(path):
    """The file is not there until the block ends."""
    hidden = path + ".moved-away"
    os.rename(path, hidden)
    try:
        yield
    finally:
        os.rename(hidden, path)


class HostRun:
    def __init__(self, completed):
        self.status = completed.returncode
        self.output = completed.stdout.decode()
        # A Debug host's JUCE writes its banner and any assertion there too.
        self.logged = [line for line in completed.stderr.decode().splitlines() if "vst3scan" in line]


class ReadmeHost(BundleTest):
    def setUp(self):
        super().setUp()
        self.modules = os.path.join(self.dir, "modules")
        for module in ["Effect", "Suite", "CrashesOnEntry", "EntryFails"]:
            self.bundle(module, folder=self.modules)

    def scan(self, host):
        completed = subprocess.run([host, self.modules], capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
        return HostRun(completed)

    def assertScanned(self, run):
        self.assertEqual((run.output, run.logged, run.status), (SCANNED.format(dir=self.modules), [], 0))

    def lone_host(self, way, beside=None, mode=0o755):
        """A copy of the host in a folder of its own, with the given bytes as the vst3scan beside it."""
        folder = tempfile.mkdtemp(dir=self.dir)
        host = os.path.join(folder, "MyHost")
        shutil.copy(host_executable(way), host)
        if beside is not None:
            scanner = os.path.join(folder, "vst3scan")
            with open(scanner, "wb") as f:
                f.write(beside)
            os.chmod(scanner, mode)
        return host


class FindingTheScanner(ReadmeHost):
    def test_the_build_puts_the_scanner_beside_the_host_which_scans_with_it(self):
        for way in WAYS_IN:
            with self.subTest(way=way):
                beside = os.path.join(os.path.dirname(host_executable(way)), "vst3scan")
                with open(beside, "rb") as copy, open(built_scanner(way), "rb") as original:
                    self.assertEqual(copy.read(), original.read())

                self.assertScanned(self.scan(host_executable(way)))

    def test_the_scanner_beside_the_host_comes_before_the_one_it_was_built_with(self):
        # A scanner that ends with status 7 on every module: each is a crash, and so blacklisted.
        for way in WAYS_IN:
            with self.subTest(way=way):
                run = self.scan(self.lone_host(way, beside=b"#!/bin/sh\nexit 7\n"))
                blacklisted = "".join(f"blacklisted {self.modules}/{m}.vst3\n"
                                      for m in ["CrashesOnEntry", "Effect", "EntryFails", "Suite"])
                self.assertEqual((run.output, run.logged, run.status), (blacklisted, [], 0))

    def test_without_one_beside_it_the_host_scans_with_the_one_it_was_built_with(self):
        for way in WAYS_IN:
            with self.subTest(way=way):
                self.assertScanned(self.scan(self.lone_host(way)))

    def test_the_install_holds_the_host_and_the_scanner_beside_it(self):
        for way in WAYS_IN:
            with self.subTest(way=way):
                prefix = os.path.join(self.dir, way + "-install")
                readme_host.run([readme_host.CMAKE, "--install", readme_host.build_dir(way), "--prefix", prefix])
                installed = sorted(os.path.relpath(os.path.join(parent, name), prefix)
                                   for parent, _, names in os.walk(prefix) for name in names)
                self.assertEqual(installed, ["bin/MyHost", "bin/vst3scan"])

                with moved_away(built_scanner(way)):
                    self.assertScanned(self.scan(os.path.join(prefix, "bin", "MyHost")))


class ScannerThatCannotStart(ReadmeHost):
    def test_is_reported_once_through_the_logger_and_the_query(self):
        # The query's answer is the host's exit status; every module is then a failed file.
        for way in WAYS_IN:
            for case, beside, mode, reason in [
                    ("missing", None, 0, "No such file or directory"),
                    ("not executable", ARM_EXECUTABLE, 0o644, "Permission denied"),
                    ("for another machine", ARM_EXECUTABLE, 0o755, "Exec format error")]:
                with self.subTest(way=way, case=case):
                    host = self.lone_host(way, beside, mode)
                    scanner = os.path.join(os.path.dirname(host), "vst3scan")

                    with moved_away(built_scanner(way)):
                        run = self.scan(host)

                    self.assertEqual(run.output, NOT_SCANNED.format(dir=self.modules))
                    self.assertEqual(run.logged, [START_FAILURE.format(reason=f"{scanner}: {reason}")])
                    self.assertEqual(run.status, 1)


class AddedWithAddSubdirectory(unittest.TestCase):
    def test_building_the_host_built_everything_its_all_target_holds(self):
        # Nothing of vst3scan's but what the host links: not vst3scan-folders, the fixtures or the tests.
        output = readme_host.run([readme_host.CMAKE, "--build", readme_host.build_dir("subdirectory")])
        self.assertEqual(output.splitlines()[-1:], ["ninja: no work to do."])

    def test_sets_no_build_type_for_the_host(self):
        with tempfile.TemporaryDirectory(prefix="vst3scan-readme-host-") as folder:
            source, build = os.path.join(folder, "source"), os.path.join(folder, "build")
            readme_host.lay_out(source, readme_host.minimal_host_files(), "subdirectory")
            readme_host.configure(source, build, [])

            with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
                build_type = [line for line in f.read().splitlines() if line.startswith("CMAKE_BUILD_TYPE:")]

            self.assertEqual(build_type, ["CMAKE_BUILD_TYPE:STRING="])


class WithoutVst3Hosting(unittest.TestCase):
    def test_the_host_stops_at_the_module_header_with_the_definition_to_set(self):
        files = readme_host.minimal_host_files()
        cmake = files["CMakeLists.txt"].replace(" JUCE_PLUGINHOST_VST3=1", "")
        self.assertNotEqual(cmake, files["CMakeLists.txt"])

        with tempfile.TemporaryDirectory(prefix="vst3scan-readme-host-") as folder:
            source, build = os.path.join(folder, "source"), os.path.join(folder, "build")
            readme_host.lay_out(source, {**files, "CMakeLists.txt": cmake}, "package")
            readme_host.configure(source, build, readme_host.CHEAP_DEBUG)

            # The host's own source alone: JUCE's modules need not be compiled to get there.
            completed = subprocess.run([readme_host.CMAKE, "--build", build, "--target", "CMakeFiles/MyHost.dir/Main.cpp.o"],
                                       capture_output=True, stdin=subprocess.DEVNULL)

        output = completed.stdout.decode()
        self.assertNotEqual(completed.returncode, 0)
        self.assertIn("vst3scan_host scans VST3 modules: set JUCE_PLUGINHOST_VST3=1 in the host's compile definitions",
                      output)


if __name__ == "__main__":
    unittest.main()
