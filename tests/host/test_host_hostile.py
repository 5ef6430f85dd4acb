# SPDX-License-Identifier: GPL-3.0-or-later
"""The JUCE test host scanning hostile scanner outputs (the stand-in scanner of the vst3scan-folders
suite) on four threads: each module costs only itself, with a bounded processor time and peak of
memory (read from wait4), and nothing left running."""

import os
import signal
import subprocess
import types
import unittest

from support.bundles import BundleTest
from support.runs import process_gone, wait_until
from test_host import HOST, HostRun

STAND_IN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "folders", "stand_in_scanner.py")
# A limit that every module meant to finish meets on a busy machine; the hang never ends by itself.
TIME_LIMIT_MS = 10000
PEAK_MIB = 400

# The stand-in's behaviour by module name, and what each comes to in JUCE's list.
DESCRIBED = ["ok", "headers", "setsid", "openline"]
BLACKLISTED = ["deep", "laughs", "external", "many", "impostor", "flood", "setsidhang",
               "nonascii", "instruction", "surrogate", "otherformat"]
FAILED = ["openfail"]


class HostileOutputs(BundleTest):
    def setUp(self):
        super().setUp()
        self.pids = os.path.join(self.dir, "pids.log")
        self.addCleanup(self.kill_stand_ins)

    def stand_in_pids(self):
        with open(self.pids) as f:
            return [int(line) for line in f]

    def kill_stand_ins(self):
        for pid in self.stand_in_pids() if os.path.exists(self.pids) else []:
            if not process_gone(pid):
                os.kill(pid, signal.SIGKILL)

    def host(self, keep_descendants):
        env = dict(os.environ, VST3SCAN_STAND_IN_PIDS=self.pids,
                   VST3SCAN_KEEP_DESCENDANTS="1" if keep_descendants else "0")
        with open(os.path.join(self.dir, "out"), "wb") as out:
            process = subprocess.Popen([HOST, STAND_IN, str(TIME_LIMIT_MS), "4", "0", self.dir], env=env,
                                       stdout=out, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            _, status, usage = os.wait4(process.pid, 0)
        process.returncode = 0
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        with open(os.path.join(self.dir, "out"), "rb") as f:
            ran = types.SimpleNamespace(stdout=f.read())
        return HostRun(ran), usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024

    def test_each_hostile_output_costs_only_its_module(self):
        modules = {name: self.stand_in_bundle(name) for name in DESCRIBED + BLACKLISTED + FAILED}

        for keep in [False, True]:
            with self.subTest(keep_descendants=keep):
                run, cpu_seconds, peak_mib = self.host(keep)
                self.assertLess(cpu_seconds, 10)
                self.assertLess(peak_mib, PEAK_MIB)
                self.assertEqual(sorted(t["file"] for t in run.types), sorted(modules[n] for n in DESCRIBED))
                self.assertEqual(run.blacklisted, sorted(modules[n] for n in BLACKLISTED))
                self.assertEqual(run.failed, sorted(modules[n] for n in FAILED))

                # Every scanner and every helper it started, but the helper that left the group of a
                # scanner that then ended by itself: that one comes back to a host that keeps its
                # descendants in hand, and is killed there.
                pids = self.stand_in_pids()
                left = 0 if keep else 1
                wait_until(lambda: len([p for p in pids if not process_gone(p)]) <= left, f"all but {left} to end")
                self.assertEqual(len([p for p in pids if not process_gone(p)]), left)
                self.kill_stand_ins()
                os.remove(self.pids)


if __name__ == "__main__":
    unittest.main()
