# SPDX-License-Identifier: GPL-3.0-or-later
"""Why a module gave no plug-in, or why a path was refused, as the scanner writes it to the descriptor
that VST3SCAN_REASON_FD names: one bounded line, nothing on success, and standard output, standard
error and the status the same as without it."""

import os
import platform
import re
import signal
import subprocess
import unittest

from support.bundles import MACHINE_FOLDER
from support.runs import limit_memory, run
from support.scanner import LOAD_FAILED, NO_PATH, UNSUPPORTED, ScanTest, missing
from test_moduleinfo import HEAD, module_info

# The descriptor the reason arrives on: well above any the scanner or JUCE opens at start.
CHANNEL = 50

THIS_MACHINE = {"x86_64": "62 (EM_X86_64)", "aarch64": "183 (EM_AARCH64)"}.get(platform.machine())


class ReasonTest(ScanTest):
    def run_with_variable(self, args, value):
        """Runs the scanner with VST3SCAN_REASON_FD set to this value."""
        return run([self.scanner, *args], timeout=10, env=dict(os.environ, VST3SCAN_REASON_FD=value),
                   preexec_fn=limit_memory)

    def run_with_channel(self, args, cwd=None, environment=None):
        """Runs the scanner with a pipe at CHANNEL named by VST3SCAN_REASON_FD; returns the run and the
        bytes the pipe carried."""
        read_end, write_end = os.pipe()
        os.dup2(write_end, CHANNEL)
        os.close(write_end)
        try:
            env = dict(os.environ, VST3SCAN_REASON_FD=str(CHANNEL), **(environment or {}))
            process = subprocess.Popen([self.scanner, *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, pass_fds=[CHANNEL],
                                       preexec_fn=limit_memory)
        finally:
            os.close(CHANNEL)
        with os.fdopen(read_end, "rb") as channel:
            stdout, stderr = process.communicate(timeout=10)
            reason = channel.read()
        return stdout, stderr, process.returncode, reason

    def assertReason(self, args, stdout, status, reason, stderr=b"", cwd=None):
        """The run gives exactly this output, status and reason, and without the channel the same
        output and status."""
        with_channel = self.run_with_channel(args, cwd=cwd)
        plain = self.run_scanner(args, cwd=cwd)
        plain_stdout = plain.stdout
        if stdout is None:
            # A report: the two runs' differ only in each description's time of making.
            self.assertTrue(with_channel[0].startswith(b'<?xml version="1.0"'), with_channel[0])
            stdout = with_channel[0]
            plain_stdout = re.sub(rb'infoUpdateTime="[0-9a-f]+"', re.search(rb'infoUpdateTime="[0-9a-f]+"', stdout)[0],
                                  plain_stdout)
        self.assertEqual(with_channel, (stdout, stderr, status, reason))
        self.assertEqual((plain_stdout, plain.stderr, plain.status), (stdout, stderr, status))


class Reasons(ReasonTest):
    def test_each_failure_says_why(self):
        here = f"Contents/{MACHINE_FOLDER}"

        def other_machine_only():
            bundle = self.bundle("Effect", name="Arm.vst3", binary="Contents/aarch64-linux/Arm.so")
            return [bundle]

        def other_machine_header():
            return [self.other_machine_bundle(22)]  # EM_S390

        def zero_bytes():
            bundle = self.bundle("Effect", name="Zero.vst3")
            open(self.binary_of(bundle), "wb").close()
            return [bundle]

        def module_info_refused():
            text = module_info(head=HEAD + '  "Extra": 1,\n')
            return [self.module_bundle(text)]

        def symlink_loop():
            a, b = self.path("a.vst3"), self.path("b.vst3")
            os.symlink(b, a)
            os.symlink(a, b)
            return [a]

        absent = self.path("Absent.vst3")
        cases = {
            "a library the module needs is missing": (
                lambda: [self.bundle("MissingDependency")], LOAD_FAILED, 0,
                f"{here}/MissingDependency.so: libmissingdep.so: cannot open shared object file: No such file or directory"),
            "only another machine's folder": (
                other_machine_only, LOAD_FAILED, 0, f"{here}/Arm.so not found; the bundle has Contents/aarch64-linux"),
            "an ELF header of another machine": (
                other_machine_header, LOAD_FAILED, 0,
                f"{here}/Foreign.so is for another machine: ELF machine 22 (EM_S390); this one is {THIS_MACHINE}"),
            "a zero-byte binary": (zero_bytes, LOAD_FAILED, 0, f"{here}/Zero.so is too short for an ELF header (0 bytes)"),
            "no GetPluginFactory": (lambda: [self.bundle("NoFactory")], LOAD_FAILED, 0, f"{here}/NoFactory.so exports no GetPluginFactory"),
            "ModuleEntry returns false": (
                lambda: [self.bundle("EntryFails")], LOAD_FAILED, 0, f"{here}/EntryFails.so: ModuleEntry returned false"),
            "no audio processor class": (
                lambda: [self.bundle("NoAudioClass")], LOAD_FAILED, 0,
                f'{here}/NoAudioClass.so: the factory has no audio processor class ("Audio Module Class"); '
                'its 1 class: "Component Controller Class"'),
            "a bundle renamed, its binary not": (
                lambda: [self.bundle("Effect", name="Renamed.vst3", binary=f"{here}/Effect.so")], LOAD_FAILED, 0,
                f"{here}/Renamed.so not found; {here} holds Effect.so"),
            "a module-information file refused and no binary": (
                module_info_refused, LOAD_FAILED, 0,
                'Contents/Resources/moduleinfo.json passed over: line 4: unknown key "Extra" in the top level; '
                f"{here}/Example.so not found; the bundle has no Contents/*-linux folder"),
            "a single file": (
                lambda: [self.single("Effect", name="Single.vst3")], LOAD_FAILED, 0,
                f"{here}/Single.so not found; the module is a single file, not a bundle folder"),
            "no argument": (lambda: ["-v", ""], NO_PATH, 1, 'no argument names a module: each is empty or an option (it starts with "-")'),
            "a missing path": (lambda: [absent], missing(absent), 1, f"{absent}: No such file or directory"),
            "a symbolic link loop": (symlink_loop, missing(self.path("a.vst3")), 1,
                                     f"{self.path('a.vst3')}: Too many levels of symbolic links"),
            "a name without .vst3": (lambda: ["notes.txt"], UNSUPPORTED, 2, 'notes.txt: the name does not end in ".vst3"'),
            "a relative path that is not there": (lambda: ["Absent.vst3"], UNSUPPORTED, 2, "Absent.vst3: No such file or directory"),
            "a plug-in found": (lambda: [self.bundle("Effect")], None, 0, ""),
        }
        for case, (make, stdout, status, reason) in cases.items():
            with self.subTest(case):
                self.assertReason(make(), stdout, status, reason.encode(), cwd=self.dir)

    def test_a_crash_leaves_the_channel_empty_and_standard_error_as_it_was(self):
        self.assertReason([self.bundle("CrashesAfterWriting")], b"", -signal.SIGSEGV, b"",
                          stderr=b"fixture: about to crash\n")

    def test_the_reason_is_one_bounded_line_of_printable_utf8(self):
        # An unknown key holding a control character, a byte that is no UTF-8 and 2000 more bytes.
        key = '"A\\u0001B\xff' + "k" * 2000 + '"'
        text = module_info(head=HEAD + "  " + key + ": 1,\n").encode("latin-1")
        start = b'Contents/Resources/moduleinfo.json passed over: line 4: unknown key "A\\x01B\\xFF'
        reason = start + b"k" * (1021 - len(start)) + b"..."
        self.assertReason([self.module_bundle(text)], LOAD_FAILED, 0, reason)
        self.assertEqual(len(reason), 1024)

    def test_standard_error_as_the_channel_gives_a_person_the_reason(self):
        absent = self.path("Absent.vst3")
        result = self.run_with_variable([absent], "2")
        self.assertEqual((result.stdout, result.stderr, result.status),
                         (missing(absent), f"{absent}: No such file or directory".encode(), 1))

    def test_a_descriptor_that_is_not_open_is_passed_over(self):
        for value in ["49", "-1", "x", "", "99999999999"]:
            with self.subTest(value=value):
                result = self.run_with_variable([self.bundle("NoFactory", name=f"NoFactory{len(value)}.vst3")], value)
                self.assertEqual((result.stdout, result.stderr, result.status), (LOAD_FAILED, b"", 0))

    def test_neither_the_plugin_nor_what_it_starts_gets_the_channel(self):
        probe = self.path("probe")
        stdout, stderr, status, reason = self.run_with_channel([self.bundle("StartsProbe")],
                                                               environment={"FIXTURE_PROBE": probe})
        self.assertEqual((stderr, status, reason), (b"", 0, b""))
        self.assertIn(b'<PLUGIN name="Probe Effect"', stdout)
        lines = self.read(probe).decode().splitlines()
        self.assertEqual((lines[0], lines[-1]), ("plug-in: unset", "child: unset"))
        self.assertNotIn(str(CHANNEL), lines[1:-1])
        self.assertIn("2", lines[1:-1])


if __name__ == "__main__":
    unittest.main()
