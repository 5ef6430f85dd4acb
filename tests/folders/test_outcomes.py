# SPDX-License-Identifier: GPL-3.0-or-later
"""What each way a scanner run can end comes to, with the stand-in scanner (stand_in_scanner.py):
reports after noise and past 64 KiB, every exit status and signal, time limits, helper processes
that hold the output open, and a scanner that cannot be started."""

import os
import signal
import subprocess
import time
import unittest
import xml.etree.ElementTree as ElementTree

from harness import LIMIT, PATIENCE, SCANNER, STAND_IN, FolderTest, longer
from support.runs import process_gone
from support.outputs import EMPTY_LIST, attributes, files_of, parse_list

# What each kind of stand-in run comes to: the progress word, plug-ins listed, blacklisted.
KINDS = {
    "ok": ("ok", 1, False),
    "noise": ("ok", 1, False),
    "xmlnoise": ("ok", 1, False),
    "chatter": ("ok", 1, False),
    "trailing": ("ok", 1, False),
    "big": ("ok", 400, False),
    "helper": ("ok", 1, False),
    "fail": ("failed", 0, False),
    "truncated": ("crashed (no report)", 0, True),
    "exit0": ("crashed (no report)", 0, True),
    "garbage": ("crashed (no report)", 0, True),
    "exit7": ("crashed (exit status 7)", 0, True),
    "segv": ("crashed (SIGSEGV)", 0, True),
    "abort": ("crashed (SIGABRT)", 0, True),
    "hang": (f"timed out after {LIMIT} s", 0, True),
    "helperhang": (f"timed out after {LIMIT} s", 0, True),
    "exit1": ("not a module (ERROR: Plugin file does not exist: {module})", 0, False),
    "exit2": ("not a module (ERROR: Unsupported format or architecture mismatch.)", 0, False),
    # The scanner always says why it ends with status 1, 2 or 3: in silence, the plug-in ended it.
    "exit3": ("crashed (exited with status 3, no message)", 0, True),
}
NOT_REMEMBERED = ["exit1", "exit2"]


def named_failures(modules, remembered=False):
    """The lines that name each failed module after the run, in the order found (by path here)."""
    said = {"failed": "failed to load"}
    return [f"vst3scan-folders: {said.get(word, word)}{', remembered' if remembered else ''}: {module}"
            + (longer(module) if word.startswith("timed out") else "")
            for word, module in sorted(((KINDS[kind][0], module) for kind, module in modules.items()
                                        if KINDS[kind][0].startswith(("failed", "crashed", "timed out"))),
                                       key=lambda pair: pair[1])]


class EveryOutcome(FolderTest):
    def stand_in_report(self, module):
        """The PLUGIN elements the stand-in itself prints for a module, noise left out."""
        output = subprocess.run([STAND_IN, module], stdout=subprocess.PIPE, env={**self.env, "VST3SCAN_STAND_IN_LOG": ""},
                                check=True).stdout
        start = output.index(b'<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<SCAN_RESULT>')
        end = output.index(b"</SCAN_RESULT>") + len(b"</SCAN_RESULT>")
        return [attributes(e) for e in ElementTree.fromstring(output[start:end])]

    def test_each_kind_of_run_and_what_it_comes_to_then_what_is_remembered(self):
        modules = {kind: self.stand_in_bundle(kind, folder=os.path.join(self.tree, kind[0])) for kind in KINDS}
        # The helpers hold the output open for an hour: a run that waited for them would not end.
        result = self.stand_in(["-o", self.list, "-t", str(LIMIT), "-j", "16", self.tree])
        self.assertEqual((result.status, result.stdout), (2, b""), result.stderr)

        # Each module scanned once, the scanner given its path alone.
        self.assertEqual(sorted(self.calls()), sorted(modules.values()))
        self.assertStandInsGone()

        self.assertEqual(len(named_failures(modules)), 10)
        self.assertEqual(sorted(result.lines[:-13]), sorted(
            f"{KINDS[kind][0].format(module=module)}: {module} (D)" for kind, module in modules.items()))
        self.assertEqual(result.lines[-13:], [
            f"vst3scan-folders: {len(KINDS)} modules found: 0 from the cache, {len(KINDS)} scanned; 406 plug-ins listed",
            *named_failures(modules),
            "vst3scan-folders: failed: 7 crashed, 2 timed out, 1 failed to load (--retry scans them again)",
            f"vst3scan-folders: list written to {self.list}"])

        written = self.read(self.list)
        plugins, blacklisted = parse_list(written)
        self.assertEqual(sorted(set(files_of(plugins))), sorted(modules[k] for k in KINDS if KINDS[k][1]))
        for kind, (_, count, _) in KINDS.items():
            self.assertEqual(files_of(plugins).count(modules[kind]), count, kind)
        self.assertEqual(blacklisted, sorted(modules[k] for k in KINDS if KINDS[k][2]))

        # Each description is the scanner's own, attribute for attribute: after noise (an XML document
        # of the plug-in's own among it, or 30,000 lines of it), before noise, and past 64 KiB.
        for kind in ["ok", "noise", "xmlnoise", "chatter", "trailing", "big"]:
            with self.subTest(kind):
                own = self.stand_in_report(modules[kind])
                self.assertEqual([p for p in plugins if dict(p)["file"] == modules[kind]],
                                 sorted(own, key=lambda p: dict(p)["name"]))

        # Again: what is remembered is not scanned; status 1 or 2 with the scanner's message is not remembered.
        again = self.stand_in(["-o", self.list, "-t", str(LIMIT), "-j", "16", self.tree])
        self.assertEqual(again.status, 2)
        self.assertEqual(sorted(self.calls()), sorted(modules[k] for k in NOT_REMEMBERED))
        self.assertEqual(sorted(again.lines[:-13]), sorted(
            f"{KINDS[kind][0].format(module=modules[kind])}: {modules[kind]} (D)" for kind in NOT_REMEMBERED))
        self.assertEqual(again.lines[-13:], [
            f"vst3scan-folders: {len(KINDS)} modules found: {len(KINDS) - 2} from the cache, 2 scanned; 406 plug-ins listed",
            *named_failures(modules, remembered=True),
            "vst3scan-folders: failed: 7 crashed, 2 timed out, 1 failed to load (--retry scans them again)",
            f"vst3scan-folders: list unchanged: {self.list}"])
        self.assertEqual(self.read(self.list), written)

    def test_quiet_run_writes_nothing_to_standard_error(self):
        for kind in ["ok", "segv", "fail", "exit2"]:
            self.stand_in_bundle(kind)
        result = self.stand_in(["-q", "-o", self.list, self.tree])
        self.assertEqual((result.status, result.stdout, result.stderr), (2, b"", b""))
        self.assertEqual(len(parse_list(self.read(self.list))[0]), 1)

    def test_thousands_of_lines_of_chatter_before_the_report_are_read_in_a_moment(self):
        module = self.stand_in_bundle("chatter")
        result = self.stand_in(["-o", self.list, self.tree])
        self.assertEqual(result.status, 0, result.stderr)
        self.assertLess(result.cpu_seconds, 2)
        self.assertEqual(files_of(parse_list(self.read(self.list))[0]), [module])

    def test_a_run_of_nothing_but_modules_that_are_not_modules_is_no_failure(self):
        for kind in NOT_REMEMBERED:
            self.stand_in_bundle(kind)
        result = self.stand_in(["-o", self.list, self.tree])
        self.assertEqual(result.status, 0, result.stderr)
        self.assertEqual(self.read(self.list), EMPTY_LIST)
        self.assertEqual(result.lines[-2:], [
            "vst3scan-folders: 2 modules found: 0 from the cache, 2 scanned; 0 plug-ins listed",
            f"vst3scan-folders: list written to {self.list}"])


class TimeLimits(FolderTest):
    def test_a_helper_that_holds_the_output_open_and_hangs_is_killed_with_the_scanner_at_the_limit(self):
        module = self.stand_in_bundle("helperhang")
        # The helper holds the output open for an hour: a run that waited for it would not end.
        result = self.stand_in(["-o", self.list, "-t", "1", self.tree])
        self.assertEqual(result.status, 2)
        self.assertEqual(result.lines[0], f"timed out after 1 s: {module} (D)")
        self.assertEqual(len(self.stand_in_pids()), 2, "the stand-in and its helper")
        self.assertStandInsGone()
        self.assertEqual(parse_list(self.read(self.list)), ([], [module]))

    def test_a_helper_left_holding_the_output_of_a_scanner_that_ended_does_not_hold_up_the_run(self):
        module = self.stand_in_bundle("helper")
        # The helper holds the output open for an hour: a run that waited for it would not end.
        result = self.stand_in(["-o", self.list, "-t", "30", self.tree])
        self.assertEqual(result.status, 0, result.stderr)
        self.assertEqual(result.lines[0], f"ok: {module} (D)")
        self.assertEqual(len(self.stand_in_pids()), 2, "the stand-in and its helper")
        self.assertStandInsGone()

    def test_the_limit_is_per_module_and_zero_is_none(self):
        # Each scan takes longer than the limit, however fast the machine.
        self.env["VST3SCAN_STAND_IN_SLEEP"] = "1.3"
        modules = [self.stand_in_bundle(f"sleep-{i}") for i in range(3)]
        limited = self.stand_in(["-o", self.list, "-t", "1", "-j", "3", self.tree])
        self.assertEqual(limited.status, 2)
        self.assertEqual(sorted(limited.lines[:3]), [f"timed out after 1 s: {m} (D)" for m in modules])
        unlimited = self.stand_in(["-o", self.list, "-t", "0", "-j", "3", "--retry", self.tree])
        self.assertEqual(unlimited.status, 0, unlimited.stderr)
        self.assertEqual(sorted(unlimited.lines[:3]), [f"ok: {m} (D)" for m in modules])
        self.assertEqual(parse_list(self.read(self.list))[1], [])

    def test_a_run_stopped_for_longer_than_the_limit_judges_each_scanner_by_how_it_ended(self):
        modules = [self.stand_in_bundle(f"wait-{i}") for i in range(4)]
        run = self.start_folders(["-o", self.list, "-t", "2", "-j", "4", self.tree], scanner=STAND_IN)
        self.wait_until(lambda: self.started() == 4, "four scans")
        # The run stopped (a Ctrl-Z), its scanners end meanwhile, the stop outlasts the limit.
        os.kill(run.pid, signal.SIGSTOP)
        stopped = time.monotonic()
        self.release()
        self.wait_until(lambda: all(process_gone(p) for p in self.stand_in_pids()), "the scanners' ends")
        self.wait_until(lambda: time.monotonic() - stopped > 3, "a stop longer than the limit")
        os.kill(run.pid, signal.SIGCONT)
        _, errors = run.communicate(timeout=PATIENCE)
        lines = [line for line in errors.decode().splitlines() if not line.startswith("vst3scan-folders:")]
        self.assertEqual(run.returncode, 0, errors)
        self.assertEqual(sorted(line.rsplit(" (", 1)[0] for line in lines), [f"ok: {m}" for m in modules])
        self.assertEqual(files_of(parse_list(self.read(self.list))[0]), modules)


class Scanner(FolderTest):
    def test_a_scanner_that_cannot_be_started_stops_the_run_and_nothing_is_written(self):
        for kind in ["ok", "ok-2", "fail"]:
            self.stand_in_bundle(kind)
        self.stand_in(["-o", self.list, self.tree])
        old_list, old_cache = self.read(self.list), self.read(self.cache)
        self.stand_in_bundle("ok-3")

        scanner = self.stand_in_copy()
        os.chmod(scanner, 0o644)
        for jobs in ["1", "8"]:
            with self.subTest(jobs=jobs):
                result = self.run_folders(["-o", self.list, "-j", jobs, self.tree], scanner=scanner)
                self.assertEqual((result.status, result.stdout), (1, b""))
                self.assertEqual(result.stderr.decode(),
                                 f"vst3scan-folders: cannot start the scanner {scanner}: {scanner}: Permission denied\n")
                self.assertEqual((self.read(self.list), self.read(self.cache)), (old_list, old_cache))

        # Nor to standard output, nor a first cache.
        os.remove(self.cache)
        result = self.run_folders([self.tree], scanner=scanner)
        self.assertEqual((result.status, result.stdout), (1, b""))
        self.assertFalse(os.path.exists(self.cache))

    def test_a_scanner_whose_interpreter_is_missing_cannot_be_started(self):
        self.stand_in_bundle("ok")
        scanner = os.path.join(self.dir, "scanner")
        self.write(scanner, b"#!/nonexistent/python3\n")
        os.chmod(scanner, 0o755)
        result = self.run_folders(["-o", self.list, self.tree], scanner=scanner)
        self.assertEqual(result.status, 1)
        self.assertEqual(result.stderr.decode(),
                         f"vst3scan-folders: cannot start the scanner {scanner}: {scanner}: No such file or directory\n")
        self.assertFalse(os.path.exists(self.list))

    def test_a_missing_scanner_is_reported_before_anything_is_done(self):
        self.stand_in_bundle("ok")
        missing = os.path.join(self.dir, "missing")
        for scanner, why in [(missing, "No such file or directory"), (self.dir, "it is a folder")]:
            with self.subTest(scanner=scanner):
                result = self.run_folders(["-o", self.list, self.tree], scanner=scanner)
                self.assertEqual((result.status, result.stdout), (1, b""))
                self.assertEqual(result.stderr.decode(), f"vst3scan-folders: scanner not found: {scanner}: {why}\n")
                self.assertFalse(os.path.exists(self.list))
                self.assertFalse(os.path.exists(self.cache))

    def test_the_default_scanner_is_vst3scan_beside_the_program(self):
        effect = self.bundle("Effect")
        self.assertEqual(os.path.dirname(SCANNER), os.path.dirname(self.command([])[0]))
        result = self.run_folders(["-o", self.list, self.tree], scanner=None)
        self.assertEqual(result.status, 0, result.stderr)
        self.assertEqual(files_of(parse_list(self.read(self.list))[0]), [effect])


if __name__ == "__main__":
    unittest.main()
