# SPDX-License-Identifier: GPL-3.0-or-later
"""Hostile scanner output, caches and lists, and runs that end badly, each row checked for the sound
behaviour: the run finishes, with a bounded processor time and peak of memory (read from wait4), the
right outcome, nothing left running, and a valid list and cache."""

import os
import resource
import re
import shutil
import signal
import subprocess
import time
import unittest
import xml.etree.ElementTree as ElementTree

from harness import FOLDERS, LIMIT, PATIENCE, STAND_IN, FolderTest
from support.outputs import files_of, parse_list
from support.runs import process_gone

# A run holds at most 16 MiB of each scanner's standard output and 64 KiB of its standard error:
# bounds for one scanner at a time, and for eight; AddressSanitizer's shadow and quarantine take
# about three times as much.
SCALE = 3 if os.environ.get("VST3SCAN_SANITIZED") else 1
PEAK_MIB = 100 * SCALE
PEAK_MIB_EIGHT = 250 * SCALE


class Run:
    def __init__(self, status, stderr, cpu_seconds, peak_mib):
        self.status, self.stderr, self.cpu_seconds, self.peak_mib = status, stderr, cpu_seconds, peak_mib

    @property
    def lines(self):
        return re.sub(r" \(\d+\.\d{3} s\)$", " (D)", self.stderr.decode("utf-8", "surrogateescape"), flags=re.M).splitlines()


class HostileTest(FolderTest):
    def measured(self, args, send=None, scanners=0, timeout=LIMIT + PATIENCE):
        """Runs vst3scan-folders with the stand-in (sending it the signal once this many scanners have
        started), reaps it with wait4 and reads its processor time, its own and its scanners', and its
        peak memory (its own or a scanner's, whichever was larger)."""
        with open(os.path.join(self.dir, "stderr"), "wb") as stderr:
            process = subprocess.Popen(self.command(args, STAND_IN), env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=stderr, stdin=subprocess.DEVNULL)
        if send is not None:
            self.wait_until(lambda: self.started() == scanners, f"{scanners} scanners started")
            process.send_signal(send)
        deadline = time.monotonic() + timeout
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                process.kill()
                os.wait4(process.pid, 0)
                self.fail(f"vst3scan-folders did not finish in {timeout} s")
            time.sleep(0.01)
        process.returncode = 0
        code = os.waitstatus_to_exitcode(status)
        return Run(code if code >= 0 else 128 - code, self.read(os.path.join(self.dir, "stderr")),
                   usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024)

    def assertSound(self, run):
        # Processor time, which a busy machine does not stretch: a reading that grew with the size of
        # what the scanner printed would take far more.
        self.assertLess(run.cpu_seconds, 3, run.stderr)
        self.assertLess(run.peak_mib, PEAK_MIB)
        self.assertStandInsGone()
        ElementTree.parse(self.cache)

    def assertListValid(self):
        return parse_list(self.read(self.list))


class HostileOutput(HostileTest):
    # What a scanner printed, and what the module then comes to.
    ROWS = [
        ("deep", "crashed (no report)"),
        ("laughs", "crashed (no report)"),
        ("external", "crashed (no report)"),
        ("headers", "ok"),
        ("many", "crashed (report names more than 10000 plug-ins)"),
        ("flood", "crashed (no report)"),
        ("setsid", "ok"),
        ("setsidhang", f"timed out after {LIMIT} s"),
        # What one reader of the output would read otherwise than another: there is one reader.
        ("nonascii", "crashed (no report)"),
        ("instruction", "crashed (no report)"),
        ("surrogate", "crashed (no report)"),
        ("otherformat", "crashed (report names a plug-in of another format)"),
        # A report or a message on the line a plug-in left open.
        ("openline", "ok"),
        ("openfail", "failed"),
    ]

    def test_each_hostile_output_costs_only_its_module(self):
        for kind, outcome in self.ROWS:
            with self.subTest(kind):
                tree = os.path.join(self.dir, kind)
                module = self.stand_in_bundle(kind, folder=tree)
                run = self.measured(["--rescan", "-o", self.list, "-t", str(LIMIT), tree])
                self.assertSound(run)
                self.assertEqual(run.lines[0], f"{outcome}: {module} (D)")
                self.assertEqual(run.status, 0 if outcome == "ok" else 2, run.stderr)
                plugins, blacklisted = self.assertListValid()
                self.assertEqual((files_of(plugins), blacklisted),
                                 ([module] if outcome == "ok" else [], [module] if outcome.startswith(("crashed", "timed out")) else []))
                os.remove(self.pids)

    def test_what_a_module_says_is_kept_as_valid_utf8_and_the_cache_reads_back(self):
        module = self.stand_in_bundle("poison")
        first = self.measured(["-o", self.list, self.tree])
        self.assertEqual((first.status, first.lines[0]), (2, f"failed: {module} (D)"))
        self.assertEqual(self.cached_module(module)["detail"], "ERROR: Failed to load (\ufffd\ufffd\ufffd \ufffd\ufffd\ufffd\ufffd)")
        again = self.measured(["-o", self.list, self.tree])
        self.assertEqual((again.status, again.lines[0]),
                         (2, "vst3scan-folders: 1 module found: 1 from the cache, 0 scanned; 0 plug-ins listed"))

    def test_a_report_refused_by_the_reader_says_why(self):
        module = self.stand_in_bundle("surrogate")
        run = self.measured(["-o", self.list, self.tree])
        self.assertEqual(run.lines[2], f"vst3scan-folders: crashed (no report): {module}: what it printed as a report was"
                                       " refused: refused: a character reference to 0, a surrogate or past U+10FFFF at byte 73")

    def test_eight_scanners_flooding_both_streams_at_once(self):
        modules = [self.stand_in_bundle(f"flood-{i}") for i in range(8)]
        run = self.measured(["-o", self.list, "-j", "8", "-t", "30", self.tree], timeout=120)
        self.assertLess(run.peak_mib, PEAK_MIB_EIGHT)
        self.assertStandInsGone()
        self.assertEqual(sorted(run.lines[:8]), sorted(f"crashed (no report): {m} (D)" for m in modules))
        self.assertEqual(self.assertListValid(), ([], modules))

    def test_a_report_naming_another_module_replaces_nothing(self):
        genuine = self.stand_in_bundle("ok")
        impostor = self.stand_in_bundle("impostor")
        run = self.measured(["-o", self.list, "-j", "1", "-t", str(LIMIT), self.tree])
        self.assertSound(run)
        self.assertEqual(run.status, 2)
        self.assertEqual(run.lines, [
            f"crashed (report names another module): {impostor} (D)",
            f"ok: {genuine} (D)",
            "vst3scan-folders: 2 modules found: 0 from the cache, 2 scanned; 1 plug-in listed",
            f"vst3scan-folders: crashed (report names another module): {impostor}",
            "vst3scan-folders: failed: 1 crashed (--retry scans it again)",
            f"vst3scan-folders: list written to {self.list}"])
        plugins, blacklisted = self.assertListValid()
        self.assertEqual((files_of(plugins), blacklisted), ([genuine], [impostor]))
        self.assertEqual(dict(plugins[0])["name"], "Stand-in ok")


class HostileFiles(HostileTest):
    # A cache or an existing list this program did not write, and why it is refused.
    ROWS = [
        ("nested 50,000 deep", b"<a>" * 50000, "refused: elements nested deeper than 256 at byte 768"),
        ("entities of entities",
         b'<!DOCTYPE a [<!ENTITY a0 "lol"><!ENTITY a1 "' + b"&a0;" * 10 + b'">]><a b="&a1;"/>',
         "refused: a document type declaration at byte 0"),
        ("a document type naming a file",
         b'<?xml version="1.0"?>\n<!DOCTYPE VST3SCAN_FOLDERS_CACHE SYSTEM "/etc/hostname">\n'
         b'<VST3SCAN_FOLDERS_CACHE version="1"><MODULE path="&x;"/></VST3SCAN_FOLDERS_CACHE>',
         "refused: a document type declaration at byte 22"),
        ("an entity reference", b'<KNOWNPLUGINS><PLUGIN name="&x;"/></KNOWNPLUGINS>',
         "refused: an entity reference other than &amp; &lt; &gt; &quot; &apos; at byte 28"),
        # What JUCE's reader would read otherwise than a look over it did: one reader reads it all.
        ("a name that is not ASCII", b'<KNOWNPLUGINS><a\xc2\x80 v="' + b"<x>" * 100000 + b'"/></KNOWNPLUGINS>',
         "refused: a name that is not ASCII at byte 16"),
        ("a processing instruction inside an element", b"<R><?x?>b</R>", "refused: a processing instruction at byte 3"),
        ("a reference to a surrogate", b'<KNOWNPLUGINS><PLUGIN name="&#xD800;"/></KNOWNPLUGINS>',
         "refused: a character reference to 0, a surrogate or past U+10FFFF at byte 28"),
    ]

    def test_a_hostile_cache_is_refused_with_its_reason_and_left_alone(self):
        self.stand_in_bundle("ok")
        for name, content, reason in self.ROWS:
            with self.subTest(name):
                self.write(self.cache, content)
                run = self.measured(["-o", self.list, self.tree])
                self.assertLess(run.cpu_seconds, 3)
                self.assertLess(run.peak_mib, PEAK_MIB)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.stderr.decode(), f"vst3scan-folders: cannot read the cache {self.cache}: "
                                                      f"{reason} (--rescan starts afresh and replaces it)\n")
                self.assertEqual(self.read(self.cache), content)
                self.assertFalse(os.path.exists(self.list))

    def test_a_hostile_list_is_refused_with_its_reason_and_left_alone(self):
        self.stand_in_bundle("ok")
        for name, content, reason in self.ROWS:
            with self.subTest(name):
                self.write(self.list, content)
                run = self.measured(["-o", self.list, self.tree])
                self.assertLess(run.cpu_seconds, 3)
                self.assertLess(run.peak_mib, PEAK_MIB)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.stderr.decode(),
                                 f"vst3scan-folders: cannot read {self.list}: {reason}, and is left as it is\n")
                self.assertEqual(self.read(self.list), content)


class FewerProcesses(HostileTest):
    """As a user who may have fewer processes than -j asks for: the run makes do with those it gets."""

    @unittest.skipUnless(os.geteuid() == 0, "needs root, to run as another user: root has no process limit")
    def test_a_run_with_fewer_processes_than_jobs_lowers_its_parallelism_and_scans_everything(self):
        modules = [self.stand_in_bundle(f"ok-{i:03}") for i in range(100)]
        # Copies in this test's folder: the build tree may lie where another user cannot reach it.
        folders = os.path.join(self.dir, "vst3scan-folders")
        shutil.copy2(FOLDERS, folders)
        scanner = self.stand_in_copy()
        for folder, _, files in os.walk(self.dir):
            os.chmod(folder, 0o777)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o666)
        for program in (folders, scanner):
            os.chmod(program, 0o755)
        self.env["PATH"] = "/usr/bin:/bin"

        def as_nobody_with_40_processes():
            resource.setrlimit(resource.RLIMIT_NPROC, (40, 40))
            os.setgid(65534)
            os.setuid(65534)

        result = self.run_folders(["-o", self.list, "-j", "64", self.tree], scanner=scanner,
                                  preexec_fn=as_nobody_with_40_processes, folders=folders)
        self.assertEqual(result.status, 0, result.stderr)
        warnings = [line for line in result.lines if line.startswith("vst3scan-folders: warning: ")]
        self.assertTrue(warnings, result.stderr)
        for line in warnings:
            self.assertRegex(line, r"^vst3scan-folders: warning: cannot start more (threads \(.*\): \d+ scanners at once"
                                   r"|scanners \(.*Resource temporarily unavailable\): \d+ at once from now on)$")
        self.assertEqual(files_of(parse_list(self.read(self.list))[0]), modules)


class RunsThatEndBadly(HostileTest):
    def test_sighup_stops_the_run_like_sigterm(self):
        modules = [self.stand_in_bundle(f"hang-{i}") for i in range(3)] + [self.stand_in_bundle("setsidhang")]
        run = self.measured(["-o", self.list, "-j", "4", "-t", "60", self.tree], send=signal.SIGHUP, scanners=4)
        self.assertEqual(run.status, 129, run.stderr)
        self.assertStandInsGone()
        self.assertEqual(run.lines[-1], f"vst3scan-folders: stopped while scanning {', '.join(sorted(modules))}: what was"
                                        " scanned is saved in the cache, the list is left as it was")
        self.assertFalse(os.path.exists(self.list))
        self.assertEqual(len(modules), 4)

    def test_scanners_die_with_a_run_that_is_killed(self):
        for i in range(4):
            self.stand_in_bundle(f"hang-{i}")
        run = self.measured(["-o", self.list, "-j", "4", "-t", "60", self.tree], send=signal.SIGKILL, scanners=4)
        self.assertEqual(run.status, 128 + signal.SIGKILL)
        scanners = self.stand_in_pids()
        self.assertEqual(len(scanners), 4)
        self.wait_until(lambda: all(process_gone(p) for p in scanners), "the scanners to end")


if __name__ == "__main__":
    unittest.main()
