# SPDX-License-Identifier: GPL-3.0-or-later
"""Why each module failed, as the scanner found out, kept with its outcome: on its line after the run,
the same after a warm run and from --failed; and time limits that fit the module, remembered with it."""

import os
import platform
import unittest

from harness import LIMIT, STAND_IN, FolderTest, longer
from support.bundles import MACHINE_FOLDER
from support.moduleinfo import HEAD, module_info

THIS_MACHINE = {"x86_64": "62 (EM_X86_64)", "aarch64": "183 (EM_AARCH64)"}.get(platform.machine())


class WhyModulesFailed(FolderTest):
    def test_each_failed_module_says_why_after_a_cold_run_a_warm_one_and_from_failed(self):
        here = f"Contents/{MACHINE_FOLDER}"

        def foreign():
            return self.other_machine_bundle(22)  # EM_S390

        def refused_module_info():
            bundle = os.path.join(self.tree, "Info.vst3")
            self.write(os.path.join(bundle, "Contents", "Resources", "moduleinfo.json"),
                       module_info(head=HEAD + '  "Extra": 1,\n').encode())
            return bundle

        rows = [
            (lambda: self.bundle("MissingDependency"), "failed to load",
             f"{here}/MissingDependency.so: libmissingdep.so: cannot open shared object file: No such file or directory"),
            (lambda: self.bundle("Effect", name="Arm.vst3", binary="Contents/aarch64-linux/Arm.so"), "failed to load",
             f"{here}/Arm.so not found; the bundle has Contents/aarch64-linux"),
            (foreign, "failed to load",
             f"{here}/Foreign.so is for another machine: ELF machine 22 (EM_S390); this one is {THIS_MACHINE}"),
            (lambda: self.bundle("NoFactory"), "failed to load", f"{here}/NoFactory.so exports no GetPluginFactory"),
            (lambda: self.bundle("EntryFails"), "failed to load", f"{here}/EntryFails.so: ModuleEntry returned false"),
            (lambda: self.bundle("Effect", name="Renamed.vst3", binary=f"{here}/Effect.so"), "failed to load",
             f"{here}/Renamed.so not found; {here} holds Effect.so"),
            (refused_module_info, "failed to load",
             'Contents/Resources/moduleinfo.json passed over: line 4: unknown key "Extra" in the top level; '
             f"{here}/Info.so not found; the bundle has no Contents/*-linux folder"),
            (lambda: self.bundle("CrashesAfterWriting"), "crashed (SIGSEGV)", "it last wrote: fixture: about to crash"),
            (lambda: self.bundle("HangsOnEntry"), f"timed out after {LIMIT} s", None),
        ]
        lines = {}
        for lay_out, words, reason in rows:
            module = lay_out()
            lines[module] = (words, module + (f": {reason}" if reason else longer(module)))

        def named(remembered):
            return [f"vst3scan-folders: {words}{', remembered' if remembered else ''}: {rest}"
                    for _, (words, rest) in sorted(lines.items())]

        cold = self.run_folders(["-o", self.list, "-t", str(LIMIT), self.tree])
        self.assertEqual(cold.status, 2, cold.stderr)
        self.assertEqual(cold.lines[-len(rows) - 2:-2], named(False))
        warm = self.run_folders(["-o", self.list, "-t", str(LIMIT), self.tree])
        self.assertEqual(warm.lines[1:-2], named(True))
        self.assertEqual(self.failed([self.tree]).stdout.decode().splitlines(),
                         [line[len("vst3scan-folders: "):] for line in named(True)])


class TimeLimitsThatFit(FolderTest):
    def test_a_module_that_timed_out_is_scanned_again_under_a_longer_limit(self):
        module = self.stand_in_bundle("wait")
        first = self.stand_in(["-o", self.list, "-t", "1", self.tree])
        self.assertEqual(first.lines[-3], f"vst3scan-folders: timed out after 1 s: {module}{longer(module, 1)}")
        self.assertEqual(self.calls(), [module])
        self.assertEqual(self.cached_module(module)["timeLimit"], "1000")

        # No longer: remembered. Longer: scanned again, without --retry.
        same = self.stand_in(["-o", self.list, "-t", "1", self.tree])
        self.assertEqual((same.status, self.calls()), (2, []))
        self.assertEqual(same.lines[1], f"vst3scan-folders: timed out after 1 s, remembered: {module}{longer(module, 1)}")
        self.release()
        longer_run = self.stand_in(["-o", self.list, "-t", str(LIMIT), self.tree])
        self.assertEqual((longer_run.status, self.calls()), (0, [module]), longer_run.stderr)
        self.assertEqual(self.stand_in(["-o", self.list, "-t", "1", self.tree]).status, 0)
        self.assertEqual(self.calls(), [])

    def test_a_module_is_given_twice_the_time_its_last_scan_took(self):
        module = self.stand_in_bundle("sleep")
        self.env["VST3SCAN_STAND_IN_SLEEP"] = "1.2"
        self.assertEqual(self.stand_in(["-q", "-o", self.list, "-t", str(LIMIT), self.tree]).status, 0)
        took = int(self.cached_module(module)["scanTime"])
        self.assertGreaterEqual(took, 1200)

        # Changed, and scanned with a limit shorter than that scan took: it is given twice as long.
        self.write(self.binary_of(module), b"stand-in module, changed\n")
        self.env["VST3SCAN_STAND_IN_SLEEP"] = "0"
        self.assertEqual(self.stand_in(["-q", "-o", self.list, "-t", "1", self.tree]).status, 0)
        self.assertEqual(self.calls()[-1], module)
        self.assertEqual(self.cached_module(module)["timeLimit"], str(2 * took))


if __name__ == "__main__":
    unittest.main()
