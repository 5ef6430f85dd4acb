# SPDX-License-Identifier: GPL-3.0-or-later
"""The cache as one store for every run: what a run learns of other folders stays, a module gone from
where a run looked leaves it, and a run stopped however it ends never leaves it knowing less."""

import os
import signal
import unittest

from harness import PATIENCE, STAND_IN, FolderTest
from support.outputs import files_of, parse_list


class OneStore(FolderTest):
    def test_two_trees_alternating_on_one_cache_scan_nothing_the_second_time_round(self):
        trees = {name: os.path.join(self.dir, name) for name in ["one", "two"]}
        modules = {name: sorted(self.stand_in_bundle(f"ok-{i}", folder=tree) for i in range(3))
                   for name, tree in trees.items()}
        lists = {name: os.path.join(self.dir, name + ".xml") for name in trees}
        for round_number in range(2):
            for name, tree in trees.items():
                with self.subTest(round=round_number, tree=name):
                    result = self.stand_in(["-o", lists[name], tree])
                    self.assertEqual(result.status, 0, result.stderr)
                    self.assertEqual(sorted(self.calls()), modules[name] if round_number == 0 else [])
                    self.assertEqual(sorted(files_of(parse_list(self.read(lists[name]))[0])), modules[name])
        self.assertEqual(self.cached_modules(), sorted(modules["one"] + modules["two"]))

    def test_a_module_gone_leaves_the_cache_whether_or_not_the_run_looked_where_it_was(self):
        one, two = os.path.join(self.dir, "one"), os.path.join(self.dir, "two")
        kept, gone_elsewhere = self.stand_in_bundle("ok-1", folder=one), self.stand_in_bundle("ok-2", folder=one)
        here, gone_here = self.stand_in_bundle("ok-3", folder=two), self.stand_in_bundle("ok-4", folder=two)
        for tree in [one, two]:
            self.assertEqual(self.stand_in(["-q", tree]).status, 0)
        os.rename(gone_elsewhere, os.path.join(self.dir, "away-2.vst3"))
        os.rename(gone_here, os.path.join(self.dir, "away-4.vst3"))
        self.calls()

        result = self.stand_in(["-q", two])
        self.assertEqual((result.status, self.calls()), (0, []))
        self.assertEqual(self.cached_modules(), sorted([kept, here]))

    def test_a_module_kept_from_another_scanner_is_scanned_again_when_its_folder_is(self):
        one, two = os.path.join(self.dir, "one"), os.path.join(self.dir, "two")
        first = self.stand_in_bundle("ok-1", folder=one)
        second = self.stand_in_bundle("ok-2", folder=two)
        other = self.stand_in_copy()
        self.assertEqual(self.stand_in(["-q", one]).status, 0)
        self.assertEqual(self.run_folders(["-q", two], scanner=other).status, 0)
        self.assertEqual(self.cached_modules(), sorted([first, second]))
        self.calls()
        self.assertEqual(self.run_folders(["-q", one], scanner=other).status, 0)
        self.assertEqual(self.calls(), [first])
        self.assertEqual(self.run_folders(["-q", one, two], scanner=other).status, 0)
        self.assertEqual(self.calls(), [])

    def test_the_list_holds_only_what_this_runs_folders_hold(self):
        one, two = os.path.join(self.dir, "one"), os.path.join(self.dir, "two")
        first = self.stand_in_bundle("ok-1", folder=one)
        second = self.stand_in_bundle("segv-2", folder=two)
        self.assertEqual(self.stand_in(["-q", "-o", self.list, two]).status, 2)
        self.assertEqual(parse_list(self.read(self.list)), ([], [second]))
        result = self.stand_in(["-o", self.list, one])
        self.assertEqual(result.status, 0, result.stderr)
        self.assertEqual(result.lines[1], "vst3scan-folders: 1 module found: 0 from the cache, 1 scanned; 1 plug-in listed")
        plugins, blacklisted = parse_list(self.read(self.list))
        self.assertEqual((files_of(plugins), blacklisted), ([first], []))


class StoppedRescan(FolderTest):
    """A --rescan stopped at several moments, by a signal it handles and by one it cannot: the cache
    still knows every module it knew, each by its old entry or its new one."""

    def cache_stamp(self):
        info = os.stat(self.cache)
        return info.st_ino, info.st_mtime_ns

    def reach(self, moment):
        """Waits for the moment of the run started last; the scanners wait until released."""
        before = self.cache_stamp()
        if moment == "at once":
            return
        self.wait_until(lambda: self.started() == 1, "the first scan")
        if moment == "a scan running":
            return
        self.release(self.calls(clear=False)[0])
        if moment == "a scan ended":
            self.wait_until(lambda: self.started() == 2, "the second scan")
        else:
            self.wait_until(lambda: self.cache_stamp() != before, "a cache saved during the run")

    def test_a_stopped_rescan_never_leaves_the_cache_knowing_less(self):
        modules = sorted(self.stand_in_bundle(f"wait-{i:02d}") for i in range(8))
        self.release()
        self.assertEqual(self.stand_in(["-q", "-j", "8", self.tree]).status, 0)
        known = self.cached_modules()
        self.assertEqual(known, modules)

        for signal_number in [signal.SIGINT, signal.SIGTERM, signal.SIGKILL]:
            for moment in ["at once", "a scan running", "a scan ended", "a cache saved"]:
                with self.subTest(signal=signal_number, moment=moment):
                    self.hold()
                    self.calls()
                    run = self.start_folders(["-q", "--rescan", "-j", "1", self.tree], scanner=STAND_IN)
                    self.reach(moment)
                    run.send_signal(signal_number)
                    run.communicate(timeout=PATIENCE)
                    # Before its handlers are in place the signal ends it as it would any program.
                    self.assertIn(run.returncode, [128 + signal_number, -signal_number])
                    self.assertEqual(self.cached_modules(), known)
                    self.kill_stand_ins()


if __name__ == "__main__":
    unittest.main()
