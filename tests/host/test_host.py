# SPDX-License-Identifier: GPL-3.0-or-later
"""JUCE's own PluginDirectoryScanner, in a host built outside the tree, scanning with
vst3scan::OutOfProcessScanner as its list's custom scanner: what lands in JUCE's list, on the
blacklist and among the failed files, with one thread and with four."""

import os
import subprocess
import unittest
import xml.etree.ElementTree as ElementTree

from support.bundles import BundleTest
from support.outputs import scanner_descriptions
from support.runs import run

SCANNER = os.environ["VST3SCAN"]
FOLDERS = os.environ["VST3SCAN_FOLDERS"]
HOST = os.path.join(os.environ["VST3SCAN_HOST_DIR"], "build", "TestHost_artefacts", "Debug", "TestHost")
ZAM_PLUGINS = "/usr/lib/vst3"

# A limit that every module meant to finish meets on a busy machine; the hang never ends by itself.
TIME_LIMIT_MS = 10000


def without_scan_time(attributes):
    """A description's attributes but the moment it was made, which differs between any two scans."""
    return {name: value for name, value in attributes.items() if name != "infoUpdateTime"}


class HostRun:
    def __init__(self, result):
        lines = result.stdout.decode().splitlines()
        self.types = sorted((without_scan_time(ElementTree.fromstring(line[5:]).attrib) for line in lines
                             if line.startswith("TYPE ")), key=lambda a: sorted(a.items()))
        self.blacklisted = [line[12:] for line in lines if line.startswith("BLACKLISTED ")]
        self.failed = [line[7:] for line in lines if line.startswith("FAILED ")]
        self.why = dict(line[4:].split(": ", 1) for line in lines if line.startswith("WHY "))
        self.cancelled_ms = [int(line[10:]) for line in lines if line.startswith("CANCELLED ")]


def host(folders, threads, time_limit_ms=TIME_LIMIT_MS, cancel_after_ms=0):
    result = run([HOST, SCANNER, str(time_limit_ms), str(threads), str(cancel_after_ms), *folders],
                 timeout=300, stderr=subprocess.DEVNULL)
    assert result.status == 0, f"the host ended with status {result.status}"
    return HostRun(result)


def sorted_types(attribute_sets):
    return sorted((without_scan_time(a) for a in attribute_sets), key=lambda a: sorted(a.items()))


def scanner_types(module):
    """What vst3scan prints for the module, each PLUGIN element's attributes."""
    return [dict(plugin) for plugin in scanner_descriptions(module)]


def scanners_running_in(folder):
    """The vst3scan processes still running on a module under the folder."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                arguments = f.read().split(b"\0")
        except OSError:
            continue
        if len(arguments) > 1 and arguments[0] == SCANNER.encode() and arguments[1].startswith(folder.encode()):
            found.append(pid)
    return found


class FixtureModules(BundleTest):
    def test_each_outcome_lands_where_juce_keeps_it(self):
        described = [self.bundle(m) for m in ["Effect", "Suite", "Instrument"]]
        crash, hang, fails = self.bundle("CrashesOnEntry"), self.bundle("HangsOnEntry"), self.bundle("EntryFails")
        expected = sorted_types(t for module in described for t in scanner_types(module))

        for threads in [1, 4]:
            with self.subTest(threads=threads):
                run = host([self.dir], threads)
                self.assertEqual(run.types, expected)
                self.assertEqual(run.blacklisted, sorted([crash, hang]))
                self.assertEqual(run.failed, [fails])
                self.assertEqual(run.why, {crash: "crashed (SIGSEGV)", hang: f"timed out after {TIME_LIMIT_MS // 1000} s",
                                           fails: "failed to load: Contents/x86_64-linux/EntryFails.so: ModuleEntry returned false"})
                self.assertEqual(scanners_running_in(self.dir), [])

    def test_a_cancelled_scan_returns_at_once_and_leaves_no_scanner_running(self):
        for i in range(4):
            self.bundle("HangsOnEntry", name=f"Hang{i}.vst3")

        run = host([self.dir], threads=4, time_limit_ms=0, cancel_after_ms=1000)

        # A cancel that waited for the hangs would take the 60 s the host gives its jobs to end.
        self.assertEqual(len(run.cancelled_ms), 1)
        self.assertLess(run.cancelled_ms[0], 30000)
        self.assertEqual((run.types, run.blacklisted), ([], []))
        self.assertEqual(scanners_running_in(self.dir), [])


class RealPlugins(BundleTest):
    def test_zam_plugins_with_four_threads_as_vst3scan_folders_lists_them(self):
        listed = subprocess.run([FOLDERS, "-q", "--cache", os.path.join(self.dir, "cache.xml"), ZAM_PLUGINS],
                                capture_output=True, check=True).stdout
        expected = sorted_types(p.attrib for p in ElementTree.fromstring(listed.decode()).iter("PLUGIN"))
        self.assertEqual(len(expected), 17)

        run = host([ZAM_PLUGINS], threads=4, time_limit_ms=30000)

        self.assertEqual(run.types, expected)
        self.assertEqual((run.blacklisted, run.failed), ([], []))


if __name__ == "__main__":
    unittest.main()
