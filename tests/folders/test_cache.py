# SPDX-License-Identifier: GPL-3.0-or-later
"""The cache between runs: what is taken from it and what is scanned again, saving while a run goes
on, runs stopped by a signal or killed, two runs at once, and files that are not what they should be."""

import os
import random
import re
import shutil
import signal
import subprocess
import time
import unittest
from xml.etree import ElementTree

from harness import LIMIT, PATIENCE, STAND_IN, FolderTest
from support.moduleinfo import MODULE_INFO
from support.outputs import EMPTY_LIST, files_of, parse_list

STOPPED = re.compile(r"vst3scan-folders: stopped while scanning (.*): what was scanned is saved in the cache, the list is left as it was")


class FromTheCache(FolderTest):
    def lay_out(self, *names):
        return {name: self.stand_in_bundle(name, folder=os.path.join(self.tree, "V" + name[-1])) for name in names}

    def scan(self, *args, status=None):
        result = self.stand_in(["-o", self.list, "-t", str(LIMIT), "-j", "4", *args, self.tree])
        if status is not None:
            self.assertEqual(result.status, status, result.stderr)
        return result

    def test_a_second_run_starts_no_scanner(self):
        modules = self.lay_out("ok-1", "ok-2", "big-3", "fail-4", "segv-5")
        first = self.scan(status=2)
        self.assertEqual(sorted(self.calls()), sorted(modules.values()))
        written = self.read(self.list)

        again = self.scan(status=2)
        self.assertEqual(self.calls(), [])
        self.assertEqual(again.lines, [
            "vst3scan-folders: 5 modules found: 5 from the cache, 0 scanned; 402 plug-ins listed",
            f"vst3scan-folders: failed to load, remembered: {modules['fail-4']}",
            f"vst3scan-folders: crashed (SIGSEGV), remembered: {modules['segv-5']}",
            "vst3scan-folders: failed: 1 crashed, 1 failed to load (--retry scans them again)",
            f"vst3scan-folders: list unchanged: {self.list}"])
        self.assertEqual(self.read(self.list), written)
        self.assertEqual(first.lines[-5], "vst3scan-folders: 5 modules found: 0 from the cache, 5 scanned; 402 plug-ins listed")

        # The cache was replaced atomically: nothing is left beside it.
        self.assertEqual(sorted(os.listdir(self.dir)), ["cache.xml", "cache.xml.lock", "list.xml", "pids.log", "plugins"])

    def test_a_binary_replaced_inside_a_bundle_rescans_that_module_only(self):
        modules = self.lay_out("ok-1", "ok-2", "ok-3")
        self.scan(status=0)
        self.calls()

        # A new file renamed over the old one, of another size; then of the same size; then of the
        # same size and time, only another file; the bundle's own time kept each time.
        for content, keep_time in [(b"version two of the module\n", False), (b"version 3 of the module!\n", False),
                                   (b"version 4 of the module!\n", True)]:
            with self.subTest(content=content):
                self.replace_binary(modules["ok-2"], content, keep_time)
                result = self.scan(status=0)
                self.assertEqual(self.calls(), [modules["ok-2"]])
                self.assertEqual(result.lines[0], f"ok: {modules['ok-2']} (D)")
                self.assertEqual(result.lines[1], "vst3scan-folders: 3 modules found: 2 from the cache, 1 scanned; 3 plug-ins listed")

        # A module-information file added, or changed, is a change too; so is the bundle's own time.
        resources = os.path.join(modules["ok-3"], "Contents", "Resources")
        os.makedirs(resources)
        self.write(os.path.join(resources, "moduleinfo.json"), b"{}")
        os.utime(modules["ok-3"], ns=(os.stat(modules["ok-1"]).st_atime_ns, os.stat(modules["ok-1"]).st_mtime_ns))
        self.scan(status=0)
        self.assertEqual(self.calls(), [modules["ok-3"]])
        self.write(os.path.join(modules["ok-3"], "Contents", "moduleinfo.json"), b"{}")
        self.scan(status=0)
        self.assertEqual(self.calls(), [modules["ok-3"]])
        os.utime(modules["ok-1"], (1_700_000_000, 1_700_000_000))
        self.scan(status=0)
        self.assertEqual(self.calls(), [modules["ok-1"]])
        self.scan(status=0)
        self.assertEqual(self.calls(), [])

        # A single-file module: its own time and size.
        single = os.path.join(self.tree, "ok-single.vst3")
        self.write(single, b"a single-file module\n")
        self.scan(status=0)
        self.assertEqual(self.calls(), [single])
        self.write(single + ".new", b"a single-file module, version 2\n")
        os.rename(single + ".new", single)
        self.scan(status=0)
        self.assertEqual(self.calls(), [single])
        self.scan(status=0)
        self.assertEqual(self.calls(), [])

    def test_a_fixed_module_leaves_the_blacklist_and_a_broken_one_joins_it(self):
        crash = self.bundle("CrashesOnEntry", name="Crash.vst3")
        fails = self.bundle("EntryFails", name="Fails.vst3")
        effect = self.bundle("Effect")
        result = self.run_folders(["-o", self.list, self.tree])
        self.assertEqual(result.status, 2)
        self.assertEqual(parse_list(self.read(self.list))[1], [crash])

        self.replace_binary(crash, self.fixture_binary("Effect"))
        self.replace_binary(fails, self.fixture_binary("Instrument"))
        self.replace_binary(effect, self.fixture_binary("CrashesOnEntry"))
        result = self.run_folders(["-o", self.list, self.tree])
        self.assertEqual(result.status, 2, result.stderr)
        plugins, blacklisted = parse_list(self.read(self.list))
        self.assertEqual(files_of(plugins), [crash, fails])
        self.assertEqual(blacklisted, [effect])
        self.assertEqual(result.lines[-4:], [
            "vst3scan-folders: 3 modules found: 0 from the cache, 3 scanned; 2 plug-ins listed",
            f"vst3scan-folders: crashed (SIGSEGV): {effect}",
            "vst3scan-folders: failed: 1 crashed (--retry scans it again)",
            f"vst3scan-folders: list written to {self.list}"])

        self.replace_binary(effect, self.fixture_binary("Effect"))
        result = self.run_folders(["-o", self.list, self.tree])
        self.assertEqual(result.status, 0, result.stderr)
        self.assertEqual(parse_list(self.read(self.list))[1], [])

    def test_retry_scans_the_remembered_failures_again(self):
        modules = self.lay_out("ok-1", "fail-2", "segv-3", "hang-4", "exit7-5", "exit0-6")
        self.scan(status=2)
        self.calls()
        retried = self.scan("--retry", status=2)
        self.assertEqual(sorted(self.calls()), sorted(modules[m] for m in ["fail-2", "segv-3", "hang-4", "exit7-5", "exit0-6"]))
        self.assertEqual(retried.lines[-8], "vst3scan-folders: 6 modules found: 1 from the cache, 5 scanned; 1 plug-in listed")
        self.scan(status=2)
        self.assertEqual(self.calls(), [])

    def test_rescan_scans_every_module(self):
        modules = self.lay_out("ok-1", "fail-2", "segv-3", "big-4")
        self.scan(status=2)
        written = self.read(self.list)
        self.calls()
        result = self.scan("--rescan", status=2)
        self.assertEqual(sorted(self.calls()), sorted(modules.values()))
        self.assertEqual(result.lines[-5], "vst3scan-folders: 4 modules found: 0 from the cache, 4 scanned; 401 plug-ins listed")
        self.assertEqual(self.read(self.list), written)

    def test_a_module_no_longer_found_leaves_the_list_and_the_cache(self):
        modules = self.lay_out("ok-1", "ok-2", "segv-3")
        self.scan(status=2)
        self.calls()
        times = {p: os.stat(p) for p in [modules["ok-2"], self.binary_of(modules["ok-2"])]}
        os.rename(modules["ok-2"], os.path.join(self.dir, "away.vst3"))
        os.rename(modules["segv-3"], os.path.join(self.dir, "crash-away.vst3"))

        result = self.scan(status=0)
        self.assertEqual(self.calls(), [])
        plugins, blacklisted = parse_list(self.read(self.list))
        self.assertEqual((files_of(plugins), blacklisted), ([modules["ok-1"]], []))
        self.assertEqual(result.lines[0], "vst3scan-folders: 1 module found: 1 from the cache, 0 scanned; 1 plug-in listed")

        # Put back as it was, times and all: the cache has forgotten it, so it is scanned again.
        os.rename(os.path.join(self.dir, "away.vst3"), modules["ok-2"])
        for path, info in times.items():
            os.utime(path, ns=(info.st_atime_ns, info.st_mtime_ns))
        self.scan(status=0)
        self.assertEqual(self.calls(), [modules["ok-2"]])

    def test_another_scanner_rescans_every_module(self):
        modules = self.lay_out("ok-1", "ok-2", "fail-3")
        scanner = self.stand_in_copy()
        run = lambda path: self.run_folders(["-q", "-o", self.list, self.tree], scanner=path)
        run(scanner)
        self.assertEqual(len(self.calls()), 3)
        run(scanner)
        self.assertEqual(self.calls(), [])

        info = os.stat(scanner)
        os.utime(scanner, (info.st_atime + 10, info.st_mtime + 10))                 # its time
        run(scanner)
        self.assertEqual(sorted(self.calls()), sorted(modules.values()))
        info = os.stat(scanner)
        with open(scanner, "a") as f:                                                # its size
            f.write("# one more line\n")
        os.utime(scanner, ns=(info.st_atime_ns, info.st_mtime_ns))
        run(scanner)
        self.assertEqual(len(self.calls()), 3)
        other = os.path.join(self.dir, "other-scanner.py")                           # its path
        shutil.copy2(scanner, other)
        run(other)
        self.assertEqual(len(self.calls()), 3)
        run(other)
        self.assertEqual(self.calls(), [])


class WarmRuns(FolderTest):
    """What the cache remembers beyond each module: the list it last wrote, and how long each scan took."""

    # An entry of another format as a host may write it, and as JUCE writes it.
    OTHER_IN_ONE_LINE = (b'  <PLUGIN name="Other" format="LV2" category="Fx" manufacturer="M" version="1" file="urn:other" uniqueId="1"'
                         b' isInstrument="0" fileTime="0" infoUpdateTime="0" numInputs="2" numOutputs="2" isShell="0"'
                         b' hasARAExtension="0" uid="2"/>\r\n')
    OTHER = (b'  <PLUGIN name="Other" format="LV2" category="Fx" manufacturer="M" version="1"\r\n'
             b'          file="urn:other" uniqueId="1" isInstrument="0" fileTime="0" infoUpdateTime="0"\r\n'
             b'          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"\r\n'
             b'          uid="2"/>\r\n')

    def scan(self, *args, output=None, status=0):
        result = self.stand_in(["-o", output or self.list, "-j", "1", *args, self.tree])
        self.assertEqual(result.status, status, result.stderr)
        return result

    def cache_root(self):
        return ElementTree.parse(self.cache).getroot()

    def test_a_cache_written_before_it_remembered_the_list_is_taken_whole_and_then_remembers_it(self):
        for name in ["ok-1", "ok-2", "fail-3"]:
            self.stand_in_bundle(name)
        self.scan(status=2)
        self.calls()
        written = self.read(self.list)

        # The cache as the version before wrote it: no list, no scan times.
        old = re.sub(rb'\s+(list|listStamp|scanTime)="[^"]*"', b"", self.read(self.cache))
        self.assertNotIn(b"scanTime", old)
        self.write(self.cache, old)

        for run in range(2):
            with self.subTest(run=run):
                result = self.scan(status=2)
                self.assertEqual(self.calls(), [])
                self.assertEqual(result.lines[-1], f"vst3scan-folders: list unchanged: {self.list}")
                self.assertEqual(self.read(self.list), written)
                self.assertEqual(self.cache_root().get("list"), self.list)

    def test_a_list_changed_since_it_was_written_is_read_and_made_again(self):
        self.stand_in_bundle("ok-1")
        self.stand_in_bundle("ok-2")
        self.scan()
        self.calls()
        written = self.read(self.list)
        other_list = os.path.join(self.dir, "other.xml")

        def host_added_an_entry():
            self.write(self.list, written.replace(b"</KNOWNPLUGINS>", self.OTHER_IN_ONE_LINE + b"</KNOWNPLUGINS>"))

        def copied_over():
            shutil.copy(self.list, self.list + ".copy")
            os.rename(self.list + ".copy", self.list)

        def touched():
            os.utime(self.list, (1_700_000_000, 1_700_000_000))

        cases = [
            ("a host added an entry of its own", host_added_an_entry, self.list, "written", True),
            ("the same bytes, another file", copied_over, self.list, "unchanged", False),
            ("the same file, another time", touched, self.list, "unchanged", False),
            ("removed", lambda: os.remove(self.list), self.list, "written", False),
            ("another list file", lambda: None, other_list, "written", False),
        ]
        for name, change, output, outcome, kept in cases:
            with self.subTest(name):
                self.scan()
                self.assertEqual(self.calls(), [])
                change()
                result = self.scan(output=output)
                self.assertEqual(self.calls(), [])
                said = {"written": f"list written to {output}", "unchanged": f"list unchanged: {output}"}[outcome]
                self.assertEqual(result.lines[-1], "vst3scan-folders: " + said)
                expected = written.replace(b"</KNOWNPLUGINS>", self.OTHER + b"</KNOWNPLUGINS>") if kept else written
                self.assertEqual(self.read(output), expected)
                self.assertEqual(self.cache_root().get("list"), output)
                if kept:
                    self.write(self.list, written)

    def test_a_module_gone_makes_the_list_again_though_the_file_is_the_one_written(self):
        self.stand_in_bundle("ok-1")
        gone = self.stand_in_bundle("ok-2")
        self.scan()
        shutil.rmtree(gone)
        self.scan()
        self.assertEqual(files_of(parse_list(self.read(self.list))[0]), [os.path.join(self.tree, "ok-1.vst3")])

    def set_scan_times(self, times):
        root = self.cache_root()
        for element in root.iter("MODULE"):
            element.set("scanTime", times[os.path.basename(element.get("path"))[:-5]])
        ElementTree.ElementTree(root).write(self.cache, encoding="UTF-8", xml_declaration=True)

    def test_modules_to_scan_start_by_their_last_scan_time_then_by_the_size_of_their_binary(self):
        sizes = {"ok-a": 10, "ok-b": 30, "ok-c": 20}
        modules = {name: self.stand_in_bundle(name, content=b"x" * size) for name, size in sizes.items()}
        self.scan()
        self.assertEqual(self.calls(), [modules["ok-b"], modules["ok-c"], modules["ok-a"]])
        for element in self.cache_root().iter("MODULE"):
            self.assertGreater(int(element.get("scanTime")), 0)

        # Remembered times, all changed, and a new module with the largest binary of all: those
        # with a time first, the longest first; then the new one.
        self.set_scan_times({"ok-a": "300", "ok-b": "100", "ok-c": "200"})
        for name, size in sizes.items():
            self.replace_binary(modules[name], b"y" * size)
        new = self.stand_in_bundle("ok-d", content=b"x" * 40)

        self.scan()
        self.assertEqual(self.calls(), [modules["ok-a"], modules["ok-c"], modules["ok-b"], new])

        # --rescan takes the times alone from the cache.
        self.set_scan_times({"ok-a": "100", "ok-b": "400", "ok-c": "300", "ok-d": "200"})
        self.scan("--rescan")
        self.assertEqual(self.calls(), [modules["ok-b"], modules["ok-c"], new, modules["ok-a"]])


class Interrupted(FolderTest):
    def sleepers(self, count, seconds):
        self.env["VST3SCAN_STAND_IN_SLEEP"] = str(seconds)
        return sorted(self.stand_in_bundle(f"sleep-{i:02d}") for i in range(count))

    def waiters(self, count):
        return sorted(self.stand_in_bundle(f"wait-{i:02d}") for i in range(count))

    def cache_holds(self, count):
        return lambda: os.path.exists(self.cache) and len(self.cached_modules()) >= count

    def test_a_run_killed_midway_leaves_the_old_list_and_the_next_run_scans_only_what_was_not_done(self):
        self.stand_in_bundle("ok")
        first = self.stand_in(["-o", self.list, self.tree])
        self.assertEqual(first.status, 0)
        old_list = self.read(self.list)
        self.calls()

        # Killed once the cache saved during the run holds one more module, while the next one is scanned.
        modules = self.waiters(10)
        run = self.start_folders(["-o", self.list, "-j", "1", self.tree], scanner=STAND_IN)
        self.wait_until(lambda: self.started() == 1, "the first scan")
        self.release(self.calls(clear=False)[0])
        self.wait_until(self.cache_holds(2), "a cache saved during the run")
        run.kill()
        run.communicate()
        self.assertEqual(run.returncode, -signal.SIGKILL)

        # The scanner running then goes with the run; it logs itself only once its interpreter has started.
        self.release()
        self.assertStandInsGone()
        started = self.calls()

        # What was saved during the run is some of what was started.
        saved = [m for m in self.cached_modules() if m != os.path.join(self.tree, "ok.vst3")]
        self.assertGreaterEqual(len(saved), 1)
        self.assertLess(len(saved), len(modules))
        self.assertTrue(set(saved) <= set(started), (saved, started))
        self.assertEqual(self.read(self.list), old_list)

        result = self.stand_in(["-o", self.list, "-j", "4", self.tree])
        self.assertEqual(result.status, 0, result.stderr)
        self.assertEqual(sorted(self.calls()), sorted(set(modules) - set(saved)))
        self.assertEqual(len(parse_list(self.read(self.list))[0]), 11)

    def test_the_cache_is_saved_about_once_a_second_while_a_run_goes_on_and_always_whole(self):
        modules = self.sleepers(14, 0.15)
        run = self.start_folders(["-q", "-o", self.list, "-j", "1", self.tree], scanner=STAND_IN)
        started = time.time()
        versions, seen = [], None
        while run.poll() is None:
            try:
                info = os.stat(self.cache)
                if (info.st_ino, info.st_mtime_ns) != seen:
                    seen = (info.st_ino, info.st_mtime_ns)
                    versions.append((time.time() - started, self.cached_modules()))   # parses: never half written
            except FileNotFoundError:
                pass
            time.sleep(0.01)
        seconds = time.time() - started
        self.assertEqual(run.returncode, 0, run.stderr.read())
        run.stdout.close()
        run.stderr.close()
        self.assertGreaterEqual(seconds, 2)

        # Saved during the run, not after every module, each save holding more than the last.
        during = [v for v in versions if v[1] != modules]
        self.assertGreaterEqual(len(during), 1, versions)
        self.assertLessEqual(len(versions), seconds + 2, versions)
        self.assertGreaterEqual(during[0][0], 0.9, versions)
        counts = [len(v[1]) for v in versions]
        self.assertEqual(counts, sorted(counts))
        self.assertEqual(self.cached_modules(), sorted(modules))

    def test_runs_killed_while_they_save_a_large_cache_leave_it_whole_and_lose_no_earlier_save(self):
        # Bundles the scanner describes from their module-information file: thousands scan in seconds,
        # and each save writes megabytes (a tenth as many for the sanitized scanner, some 20 times slower).
        modules = []
        for i in range(300 if os.environ.get("VST3SCAN_SANITIZED") else 3000):
            bundle = os.path.join(self.tree, f"V{i % 20}", f"Described{i:04d}.vst3")
            self.write(os.path.join(bundle, "Contents", "Resources", "moduleinfo.json"), MODULE_INFO.encode())
            modules.append(bundle)
        rng = random.Random(29)
        saving = lambda: any(n.startswith(".cache_temp") for n in os.listdir(self.dir))
        cached_now = lambda: set(self.cached_modules()) if os.path.exists(self.cache) else set()   # parses: never half written
        known, kills = set(), 0

        for round_number in range(8):
            with self.subTest(round=round_number):
                run = self.start_folders(["-q", "-o", self.list, "-j", "1", self.tree])
                # A save under way: what the cache held before it is what a kill may lose no part of.
                # Its temporary file lasts milliseconds: looked for more often than wait_until looks.
                deadline = time.monotonic() + PATIENCE
                while not saving() and run.poll() is None:
                    self.assertLess(time.monotonic(), deadline, "a save")
                    time.sleep(0.0005)
                if run.poll() is not None:
                    break
                saved = cached_now()
                deadline = time.monotonic() + rng.uniform(0, 0.004)
                while time.monotonic() < deadline:
                    pass
                run.kill()
                if run.wait() == 0:
                    break   # the run's last save: it ended first
                self.assertEqual(run.returncode, -signal.SIGKILL)
                kills += 1
                cached = cached_now()
                self.assertLessEqual(saved | known, cached)
                self.assertLessEqual(cached, set(modules))
                known = cached

        self.assertGreaterEqual(kills, 2)
        final = self.run_folders(["-q", "-o", self.list, "-j", "2", self.tree], timeout=3 * PATIENCE)
        self.assertEqual((final.status, final.stderr), (0, b""))
        self.assertEqual(self.cached_modules(), sorted(modules))

    def test_sigint_and_sigterm_kill_the_scanners_save_the_cache_and_leave_the_list(self):
        modules = self.waiters(8)
        for signal_number, status in [(signal.SIGINT, 130), (signal.SIGTERM, 143)]:
            with self.subTest(signal=signal_number):
                self.write(self.list, EMPTY_LIST)
                before = os.stat(self.list)
                if os.path.exists(self.cache):
                    os.remove(self.cache)
                if os.path.exists(self.pids):
                    os.remove(self.pids)
                self.calls()
                self.hold()

                # Signalled once one scan has ended and is saved, while two others wait for ever.
                run = self.start_folders(["-o", self.list, "-j", "2", self.tree], scanner=STAND_IN)
                self.wait_until(lambda: self.started() == 2, "two scans")
                self.release(self.calls(clear=False)[0])
                self.wait_until(self.cache_holds(1), "a cache saved during the run")
                run.send_signal(signal_number)
                try:
                    stdout, stderr = run.communicate(timeout=PATIENCE)
                except subprocess.TimeoutExpired:
                    run.kill()
                    run.communicate()
                    self.fail("the run waited for its scanners")
                self.assertEqual((run.returncode, stdout), (status, b""))

                lines = stderr.decode().splitlines()
                done = sorted(line.split(": ", 1)[1].rsplit(" (", 1)[0] for line in lines[:-1])
                self.assertEqual([line.split(": ")[0] for line in lines[:-1]], ["ok"] * len(done))
                self.assertGreaterEqual(len(done), 1)
                self.assertLess(len(done), len(modules))
                # The line names the modules still running, by path: every one that had started, and
                # none that had ended.
                stopped = STOPPED.fullmatch(lines[-1])
                self.assertIsNotNone(stopped, lines[-1])
                named = stopped.group(1).split(", ")
                self.assertEqual(named, sorted(named))
                self.assertLessEqual(set(self.calls(clear=False)) - set(done), set(named))
                self.assertFalse(set(named) & set(done))

                # Every scan that ended is in the cache; the ones running were killed; the list is as it was.
                self.assertEqual(self.cached_modules(), done)
                self.assertStandInsGone()
                self.assertEqual(self.read(self.list), EMPTY_LIST)
                self.assertEqual((os.stat(self.list).st_ino, os.stat(self.list).st_mtime_ns), (before.st_ino, before.st_mtime_ns))

                self.calls()
                self.release()
                result = self.stand_in(["-o", self.list, "-j", "8", self.tree])
                self.assertEqual(result.status, 0, result.stderr)
                self.assertEqual(sorted(self.calls()), sorted(set(modules) - set(done)))

    def test_a_second_run_on_the_same_cache_at_once_stops_with_one_line(self):
        self.waiters(4)
        other_list = os.path.join(self.dir, "other.xml")
        run = self.start_folders(["-o", self.list, "-j", "1", self.tree], scanner=STAND_IN)
        self.wait_until(lambda: self.started() == 1, "the first run's first scan")

        second = self.stand_in(["-o", other_list, self.tree])
        self.assertEqual((second.status, second.stdout), (1, b""))
        self.assertEqual(second.stderr.decode(),
                         f"vst3scan-folders: another run (process {run.pid}) holds the cache {self.cache}\n")
        self.assertFalse(os.path.exists(other_list))

        self.release()
        stdout, stderr = run.communicate(timeout=PATIENCE)
        self.assertEqual(run.returncode, 0, stderr)
        self.assertEqual(len(self.calls()), 4)

        # The lock goes with its holder, even one that was killed.
        self.hold()
        run = self.start_folders(["-o", self.list, "-j", "1", "--rescan", self.tree], scanner=STAND_IN)
        self.wait_until(lambda: self.started() == 1, "the killed run's first scan")
        run.kill()
        run.communicate()
        self.release()
        result = self.stand_in(["-o", self.list, self.tree])
        self.assertEqual(result.status, 0, result.stderr)


class NotTheirKind(FolderTest):
    PROPERTIES = (b'<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n'
                  b'  <VALUE name="audioDeviceState" val="none"/>\n</PROPERTIES>\n')

    def test_a_cache_that_is_not_a_cache_is_left_alone_and_rescan_starts_afresh_over_it(self):
        self.stand_in_bundle("ok")
        for content in [self.PROPERTIES, b"not XML at all\n", self.read(STAND_IN)[:100], b"<KNOWNPLUGINS/>"]:
            with self.subTest(content=content[:20]):
                self.write(self.cache, content)
                result = self.stand_in(["-o", self.list, self.tree])
                self.assertEqual((result.status, result.stdout), (1, b""))
                self.assertEqual(result.stderr.decode(),
                                 f"vst3scan-folders: cannot read the cache {self.cache}: it is not a cache of this "
                                 "program (--rescan starts afresh and replaces it)\n")
                self.assertEqual(self.read(self.cache), content)
                self.assertFalse(os.path.exists(self.list))
                self.assertEqual(self.calls(), [])

        result = self.stand_in(["--rescan", "-o", self.list, self.tree])
        self.assertEqual(result.status, 0, result.stderr)
        self.assertEqual(len(self.calls()), 1)
        self.assertEqual(len(parse_list(self.read(self.list))[0]), 1)
        result = self.stand_in(["-o", self.list, self.tree])
        self.assertEqual(result.status, 0, result.stderr)
        self.assertEqual(self.calls(), [])

    def test_an_output_file_that_is_not_a_plug_in_list_is_left_alone(self):
        self.stand_in_bundle("ok")
        for content in [self.PROPERTIES, b"not XML at all\n", b"<VST3SCAN_FOLDERS_CACHE version=\"1\"/>"]:
            with self.subTest(content=content[:20]):
                self.write(self.list, content)
                result = self.stand_in(["-o", self.list, self.tree])
                self.assertEqual((result.status, result.stdout), (1, b""))
                self.assertEqual(result.stderr.decode(),
                                 f"vst3scan-folders: cannot read {self.list}: it is not a plug-in list, and is left as it is\n")
                self.assertEqual(self.read(self.list), content)
                self.assertFalse(os.path.exists(self.cache))
                self.assertEqual(self.calls(), [])


if __name__ == "__main__":
    unittest.main()
