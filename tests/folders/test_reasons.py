# SPDX-License-Identifier: GPL-3.0-or-later
"""Every failure to read, write, lock or start says which path and the system's reason; the list's
place is checked before any scanner starts; the lock holds against a removed lock file; temporary
files a killed run left are removed."""

import os
import random
import signal
import unittest

from harness import PATIENCE, STAND_IN, FolderTest


class Reasons(FolderTest):
    def test_each_message_names_the_path_and_the_reason_and_nothing_is_scanned(self):
        self.stand_in_bundle("ok")
        a_file = os.path.join(self.dir, "a-file")
        self.write(a_file, b"a regular file\n")
        fifo = os.path.join(self.dir, "fifo.xml")
        os.mkfifo(fifo)
        folder = os.path.join(self.dir, "a-folder")
        os.makedirs(folder)
        cases = [
            (["--cache", "/proc/c.xml"], 1, "cannot create the lock file /proc/c.xml.lock: No such file or directory"),
            (["--cache", f"{a_file}/sub/c.xml"], 1,
             f"cannot create the folder {a_file}/sub for the cache: {a_file} is not a folder"),
            (["--cache", fifo], 1, f"cannot use {fifo} as the cache: it is not a regular file"),
            (["--cache", folder], 1, f"cannot use {folder} as the cache: it is not a regular file"),
            (["-o", "/nonexistentdir/list.xml"], 3,
             "cannot write the list to /nonexistentdir/list.xml: cannot create a file in /nonexistentdir: No such file or directory"),
            (["-o", f"{a_file}/list.xml"], 3,
             f"cannot write the list to {a_file}/list.xml: cannot create a file in {a_file}: Not a directory"),
            (["-o", folder], 3, f"cannot write the list to {folder}: it is a folder"),
        ]
        cases += [(["--failed", *args], 1, message) for args, _, message in cases if args[0] == "--cache" and message.endswith("file")]
        for args, status, message in cases:
            with self.subTest(args=args):
                result = (self.failed([*args[1:], self.tree]) if args[0] == "--failed"
                          else self.stand_in([*args, self.tree]))
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (status, b"", f"vst3scan-folders: {message}\n".encode()))
                self.assertEqual(self.calls(), [])
        self.assertEqual(self.read(a_file), b"a regular file\n")
        self.assertEqual(os.listdir(folder), [])

    def test_a_full_device_as_the_list_gives_its_reason_after_the_scan(self):
        self.stand_in_bundle("ok")
        result = self.stand_in(["-o", "/dev/full", self.tree])
        self.assertEqual(result.status, 3)
        self.assertEqual(result.lines[-1], "vst3scan-folders: cannot write the list to /dev/full: No space left on device")


class LockFile(FolderTest):
    def test_a_removed_lock_file_does_not_let_a_second_run_in(self):
        for i in range(6):
            self.stand_in_bundle(f"wait-{i}")
        run = self.start_folders(["-q", "-j", "1", self.tree], scanner=STAND_IN)
        self.wait_until(lambda: self.started() == 1, "the first scan")
        lock = self.cache + ".lock"
        os.remove(lock)
        # The run looks at its lock file while it waits for its scanners, and makes it again.
        self.wait_until(lambda: os.path.exists(lock) and self.read(lock).strip() == str(run.pid).encode(),
                        "the lock file made again")

        second = self.stand_in(["-q", self.tree])
        self.assertEqual((second.status, second.stderr.decode()),
                         (1, f"vst3scan-folders: another run (process {run.pid}) holds the cache {self.cache}\n"))
        self.release()
        run.communicate(timeout=PATIENCE)
        self.assertEqual(run.returncode, 0)

    def lock_holder(self):
        try:
            with open(self.cache + ".lock") as f:
                return int(f.read().strip() or 0)
        except (FileNotFoundError, ValueError):
            return 0

    def test_a_run_that_finds_another_run_holding_a_new_lock_file_stops_and_saves_nothing(self):
        for i in range(3):
            self.stand_in_bundle(f"wait-{i}")
        other = os.path.join(self.dir, "other")
        hang = self.stand_in_bundle("hang", folder=other)
        first = self.start_folders(["-q", "-j", "1", self.tree], scanner=STAND_IN)
        self.wait_until(lambda: self.started() == 1, "the first scan")
        # The first run stopped while its lock file is removed and a second run takes a new one.
        os.kill(first.pid, signal.SIGSTOP)
        os.remove(self.cache + ".lock")
        second = self.start_folders(["-q", other], scanner=STAND_IN)
        self.wait_until(lambda: self.lock_holder() == second.pid and hang in self.calls(clear=False), "the second run's scan")
        before = self.read(self.cache) if os.path.exists(self.cache) else None
        os.kill(first.pid, signal.SIGCONT)
        _, errors = first.communicate(timeout=PATIENCE)
        self.assertEqual((first.returncode, errors.decode()), (1, f"vst3scan-folders: another run (process {second.pid})"
                         f" holds the cache {self.cache}: this run's results are not saved, the list is left as it was\n"))
        self.assertEqual(self.read(self.cache) if os.path.exists(self.cache) else None, before)
        second.terminate()
        second.communicate(timeout=PATIENCE)
        self.assertEqual(second.returncode, 143)

    def test_what_another_run_saved_while_the_lock_file_was_gone_is_kept(self):
        mine = [self.stand_in_bundle(f"wait-{i}") for i in range(3)]
        other = os.path.join(self.dir, "other")
        theirs = [self.stand_in_bundle(f"ok-{i}", folder=other) for i in range(3)]
        first = self.start_folders(["-q", "-j", "1", self.tree], scanner=STAND_IN)
        self.wait_until(lambda: self.started() == 1, "the first scan")
        os.kill(first.pid, signal.SIGSTOP)
        os.remove(self.cache + ".lock")
        second = self.stand_in(["-q", other])
        self.assertEqual(second.status, 0, second.stderr)
        os.kill(first.pid, signal.SIGCONT)
        self.release()
        _, errors = first.communicate(timeout=PATIENCE)
        self.assertEqual((first.returncode, errors), (0, b""))
        self.assertEqual(self.cached_modules(), sorted(mine + theirs))
        self.calls()
        self.assertEqual(self.stand_in(["-q", self.tree, other]).status, 0)
        self.assertEqual(self.calls(), [])

    def test_the_lock_file_removed_at_random_moments_while_runs_go_on_loses_nothing(self):
        rng = random.Random(24)
        trees = [os.path.join(self.tree, name) for name in ["one", "two"]]
        modules = [[self.stand_in_bundle(f"ok-{i:02d}", folder=tree) for i in range(12)] for tree in trees]
        lock = self.cache + ".lock"
        known = set()

        for round_number in range(8):
            with self.subTest(round=round_number):
                self.calls()
                first = self.start_folders(["-q", "--rescan", "-j", "2", trees[0]], scanner=STAND_IN)
                at = rng.randrange(0, 6)
                self.wait_until(lambda: self.started() >= at or first.poll() is not None, f"{at} scans")
                if os.path.exists(lock):
                    os.remove(lock)
                second = self.start_folders(["-q", "--rescan", "-j", "2", trees[1]], scanner=STAND_IN)
                victim = rng.choice([None, first, second])
                at = rng.randrange(at, 14)
                self.wait_until(lambda: self.started() >= at or (first.poll() is not None and second.poll() is not None),
                                f"{at} scans")
                if victim is not None and victim.poll() is None:
                    victim.kill()
                for run in [first, second]:
                    run.communicate(timeout=PATIENCE)
                    self.assertIn(run.returncode, [0, 1, -signal.SIGKILL], run.returncode)

                # The cache is whole, and knows at least what it knew: what a run that ended well
                # scanned, and nothing less than before.
                cached = set(self.cached_modules()) if os.path.exists(self.cache) else set()
                self.assertLessEqual(known, cached)
                for run, tree_modules in zip([first, second], modules):
                    if run.returncode == 0:
                        self.assertLessEqual(set(tree_modules), cached)
                known = cached

        final = self.stand_in(["-q", trees[0], trees[1]])
        self.assertEqual(final.status, 0, final.stderr)
        self.assertEqual(set(self.cached_modules()), set(modules[0] + modules[1]))


class StaleTemporaryFiles(FolderTest):
    def test_those_a_killed_run_left_beside_the_cache_and_the_list_are_removed_and_nothing_else(self):
        self.stand_in_bundle("ok")
        stale = [".cache_temp1a2b3c4d.xml", ".cache_temp7f.xml", ".list_tempdeadbeef.xml"]
        kept = [".cache_temp.xml", ".cache_tempnotes.xml", ".cache_temp1a2b.txt", "cache_temp1a2b.xml", ".other_temp12.xml"]
        for name in stale + kept:
            self.write(os.path.join(self.dir, name), b"left behind\n")
        result = self.stand_in(["-q", "-o", self.list, self.tree])
        self.assertEqual(result.status, 0, result.stderr)
        self.assertEqual(sorted(n for n in os.listdir(self.dir) if "temp" in n), sorted(kept))


if __name__ == "__main__":
    unittest.main()
