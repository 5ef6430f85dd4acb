# SPDX-License-Identifier: GPL-3.0-or-later
"""Broken, foreign and hostile modules, faults of a plug-in's own code, and output that cannot be written."""

import copy
import functools
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import time
import unittest

from support.bundles import MACHINE_FOLDER
from support.moduleinfo import FACTORY_INFO, MODULE_INFO, module_info
from support.runs import PATIENCE, limit_memory
from support.scanner import LOAD_FAILED, SCANNER, UNSUPPORTED, ScanTest, missing
from test_moduleinfo import ModuleInfoTest


def with_ignored_factory_key(value):
    """The module-information file with a key that is ignored inside Factory Info, holding the value."""
    return module_info(factory=FACTORY_INFO.replace('    "Flags"', '    "Extra": ' + value + ',\n    "Flags"'))


def end_of_loadable_segments(elf):
    """Where the last PT_LOAD segment of a 64-bit little-endian ELF file ends."""
    phoff, = struct.unpack_from("<Q", elf, 32)
    phentsize, phnum = struct.unpack_from("<HH", elf, 54)
    ends = []
    for i in range(phnum):
        kind, _, offset, _, _, filesz = struct.unpack_from("<IIQQQQ", elf, phoff + i * phentsize)
        if kind == 1:
            ends.append(offset + filesz)
    return max(ends)


class BrokenModules(ScanTest):
    def test_module_cut_short_is_not_handed_to_the_loader(self):
        bundle = self.bundle("Effect")
        binary = self.binary_of(bundle)
        with open(binary, "rb") as f:
            whole = f.read()
        segments_end = end_of_loadable_segments(whole)
        for size in [0, 63, 64, 600, 1000, 4096, 8192, 12000, segments_end // 2, segments_end - 1]:
            with self.subTest(size=size):
                with open(binary, "wb") as f:
                    f.write(whole[:size])
                self.assertOutput([bundle], LOAD_FAILED, 0)

    def test_module_cut_after_its_segments_still_loads(self):
        bundle = self.bundle("Effect")
        with open(self.binary_of(bundle), "r+b") as f:
            f.truncate(end_of_loadable_segments(f.read()))
        self.assertIn(b'<PLUGIN name="Fixture Effect"', self.scan([bundle]).stdout)

    def test_modules_the_loader_cannot_use(self):
        def zero_bytes():
            bundle = self.bundle("Effect", name="Zero.vst3")
            open(self.binary_of(bundle), "wb").close()
            return bundle

        def folder_for_binary():
            bundle = self.bundle("Effect", name="Folder.vst3")
            os.remove(self.binary_of(bundle))
            os.makedirs(self.binary_of(bundle))
            return bundle

        def other_machine_only():
            bundle = self.bundle("Effect", name="Arm.vst3")
            os.rename(os.path.join(bundle, "Contents", MACHINE_FOLDER), os.path.join(bundle, "Contents", "aarch64-linux"))
            return bundle

        def other_machine_header():
            return self.other_machine_bundle(183)  # EM_AARCH64

        for case, make in {"zero-byte binary": zero_bytes, "folder in the binary's place": folder_for_binary,
                           "only an aarch64-linux binary": other_machine_only,
                           "ELF header of another machine": other_machine_header}.items():
            with self.subTest(case):
                self.assertOutput([make()], LOAD_FAILED, 0)

    def test_symlink_loop_names_nothing(self):
        a, b = os.path.join(self.dir, "a.vst3"), os.path.join(self.dir, "b.vst3")
        os.symlink(b, a)
        os.symlink(a, b)
        self.assertOutput([a], missing(a), 1)
        self.assertOutput(["a.vst3"], UNSUPPORTED, 2, cwd=self.dir)

    def test_path_longer_than_path_max(self):
        path = "/" + "x" * 5000 + ".vst3"
        self.assertOutput([path], missing(path), 1)

    @unittest.skipIf(os.geteuid() != 0, "needs root to run the scan as another user")
    def test_module_the_user_cannot_read(self):
        # The scanner, and the sanitizers' suppressions file where there is one, are copied into the
        # test's folder under /tmp for user nobody: the folders above the build tree may be closed to
        # other users (Debian's /root is).
        os.chmod(self.dir, 0o755)
        bundle = self.bundle("Effect")
        os.chmod(self.binary_of(bundle), 0)
        scanner = shutil.copy(SCANNER, self.dir)
        environment = dict(os.environ)
        suppressions = re.search(r"suppressions=([^:]+)", environment.get("LSAN_OPTIONS", ""))
        if suppressions:
            environment["LSAN_OPTIONS"] = environment["LSAN_OPTIONS"].replace(
                suppressions[1], shutil.copy(suppressions[1], self.dir))

        def as_nobody():
            limit_memory()
            os.setgid(65534)
            os.setuid(65534)

        completed = subprocess.run([scanner, bundle], capture_output=True, timeout=PATIENCE, env=environment,
                                   preexec_fn=as_nobody)
        self.assertEqual((completed.stdout, completed.stderr, completed.returncode), (LOAD_FAILED, b"", 0))


class HostileModuleInfo(ModuleInfoTest):
    """Module-information files written by anyone: never a crash, a stack overflow or runaway memory."""

    def test_files_past_the_reader_bounds_are_unusable(self):
        deep = "[" * 1_000_000 + "]" * 1_000_000
        cases = {
            "100 MB of padding inside a string": MODULE_INFO.replace('"Acme Synth"', '"Acme Synth' + " " * 100_000_000 + '"'),
            "nested 1,000,000 levels deep": MODULE_INFO.replace('"Example"', deep, 1),
            "nested 1,000,000 levels deep in an ignored key": with_ignored_factory_key(deep),
            "unclosed nesting": MODULE_INFO.replace('"Example"', "{" * 1_000_000, 1),
        }
        for case, text in cases.items():
            with self.subTest(case):
                self.fresh_folder()
                self.assertFallsBackToBinary(text)

    def test_invalid_utf8_is_read_as_it_comes(self):
        text = MODULE_INFO.encode().replace(b'"Acme Synth"', b'"Acme \xff\xfe\xc3 Synth \xe2\x82"')
        self.assertDescribedFromFile(text, '''
  <PLUGIN name="Acme &#15;&#14;&#3; Synth &#130;" format="VST3" category="Instrument|Synth"
          manufacturer="Acme Audio" version="2.1.0" file="{dir}/Example.vst3"
          uniqueId="1aabaf26" isInstrument="1" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="0" numOutputs="0" isShell="0" hasARAExtension="0"
          uid="9fefa6cb"/>''')

    def test_a_wrong_type_anywhere_makes_the_file_unusable(self):
        document = json.loads(re.sub(r",(\s*[}\]])", r"\1", MODULE_INFO))

        def kind(value):
            return "bool" if isinstance(value, bool) else "number" if isinstance(value, (int, float)) else type(value).__name__

        def places(value, path=()):
            yield path
            children = value.items() if isinstance(value, dict) else enumerate(value) if isinstance(value, list) else []
            for key, child in children:
                yield from places(child, path + (key,))

        for path in list(places(document))[1:]:
            for wrong in [0, "text", [], {}, True, None]:
                target = copy.deepcopy(document)
                holder = functools.reduce(lambda value, key: value[key], path[:-1], target)
                if kind(holder[path[-1]]) == kind(wrong):
                    continue
                holder[path[-1]] = wrong
                with self.subTest(path=path, value=wrong):
                    self.fresh_folder()
                    self.assertFallsBackToBinary(json.dumps(target, indent=2))


class PluginFaults(ScanTest):
    """The plug-in's own code runs in the scanner's process: a fault there ends or stalls the process."""

    def test_crash_in_module_entry_ends_the_process_by_its_signal(self):
        result = self.run_scanner([self.bundle("CrashesOnEntry")])
        self.assertEqual((result.stdout, result.status), (b"", -signal.SIGSEGV))

    def test_hang_in_module_entry_stalls_the_process(self):
        process = self.start_hanging(self.bundle("HangsOnEntry"))
        # Once the entry is reached, however long it takes to get there: the scanner sets itself no
        # time limit, so it has not ended 3 s later. What is looked for is an end that must not come,
        # so there is no event to wait for; a busy machine can only let a limit of the scanner's own
        # go unseen, never fail a scanner that waits.
        time.sleep(3)
        self.assertIsNone(process.poll(), "the scanner ended although the plug-in never returned")
        process.kill()
        stdout, _ = process.communicate()
        self.assertEqual(stdout, b"")


class WriteFailures(ScanTest):
    def test_output_that_cannot_be_written_ends_with_status_3(self):
        for case, args in {"report": [self.bundle("Effect")], "error line": []}.items():
            with self.subTest(case), open("/dev/full", "wb") as full:
                result = self.run_scanner(args, stdout=full)
                self.assertEqual((result.stderr, result.status), (b"", 3))


if __name__ == "__main__":
    unittest.main()
