"""vst3scan-folders on Windows, under Wine: bundle folders and single files as modules, the standard
folders, a crash and a time-out, each module in a scanner process of its own."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import FIXTURE_TIME_HEX, ScanTest, WINE, windows_path

FOLDERS = os.environ["VST3SCAN_FOLDERS"]

HEADER = '<?xml version="1.0" encoding="UTF-8"?>\n\n'


def plugin_list(body):
    """The list's text, written with LF: JUCE writes CR LF, and the list goes out as it is, in binary mode."""
    return (HEADER + "<KNOWNPLUGINS>\n" + body.strip("\n") + "\n</KNOWNPLUGINS>\n").replace("\n", "\r\n")


class FolderScanTest(ScanTest):
    def setUp(self):
        super().setUp()
        self.cache = self.win + "\\cache.xml"

    def folders(self, *args, timeout=60):
        started = int(time.time() * 1000)
        completed = subprocess.run([WINE, FOLDERS, "--cache", self.cache, *args], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=timeout)
        ended = int(time.time() * 1000) + 1

        def made_in_run(match):
            made = int(match.group(1), 16)
            self.assertTrue(started <= made <= ended, f"infoUpdateTime {made} outside the run")
            return b'infoUpdateTime="{now}"'

        stdout = re.sub(rb'infoUpdateTime="([0-9a-f]+)"', made_in_run, completed.stdout)
        return stdout.decode(), completed.stderr.decode(), completed.returncode


class Modules(FolderScanTest):
    def test_bundle_folders_and_single_files_are_modules(self):
        self.bundle("Effect")
        # A bundle is one module, never searched inside: a .vst3 folder within it is not another.
        self.bundle("Suite", name="Outer.vst3")
        os.makedirs(self.path("Outer.vst3", "Extras", "Inner.vst3"))
        self.single("Instrument", name=os.path.join("Vendor", "Single.vst3"))

        stdout, stderr, status = self.folders("-j", "1", self.win)

        self.assertEqual(stdout, plugin_list(r'''
  <PLUGIN name="Fixture Effect" format="VST3" category="Fx" manufacturer="Fixture Audio"
          version="1.2.3" file="{dir}\Effect.vst3\Contents\x86_64-win\Effect.vst3"
          uniqueId="4442d754" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="99edfa10"/>
  <PLUGIN name="Suite Analyser" format="VST3" category="Fx|Analyzer" manufacturer="Fixture Audio"
          version="1.0.0" file="{dir}\Outer.vst3\Contents\x86_64-win\Outer.vst3"
          uniqueId="ffff87c0" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="0" isShell="0" hasARAExtension="0"
          uid="3082df00"/>
  <PLUGIN name="Suite Compressor" format="VST3" category="Fx|Dynamics"
          manufacturer="Fixture Audio" version="1.0.0" file="{dir}\Outer.vst3\Contents\x86_64-win\Outer.vst3"
          uniqueId="44443c40" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="c74f3100"/>
  <PLUGIN name="Suite Delay" format="VST3" category="Fx|Delay" manufacturer="Fixture Audio"
          version="1.0.0" file="{dir}\Outer.vst3\Contents\x86_64-win\Outer.vst3"
          uniqueId="ccccb4c0" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="1" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="55ed9300"/>
  <PLUGIN name="Fixture Synth" format="VST3" category="Instrument|Synth"
          manufacturer="Fixture Audio" version="2.0.0" file="{dir}\Vendor\Single.vst3"
          uniqueId="5061d6ac" isInstrument="1" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="0" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="9fefa6cb"/>''').replace("{dir}", self.win).replace("{time}", FIXTURE_TIME_HEX))

        lines = [re.sub(r"\(\d+\.\d+ s\)", "(T)", line) for line in stderr.splitlines()]
        self.assertEqual(lines, [
            f"ok: {self.win}\\Effect.vst3 (T)",
            f"ok: {self.win}\\Outer.vst3 (T)",
            f"ok: {self.win}\\Vendor\\Single.vst3 (T)",
            "vst3scan-folders: 3 modules found: 0 from the cache, 3 scanned; 5 plug-ins listed",
            "vst3scan-folders: list written to standard output"])
        self.assertEqual(status, 0)

    def test_crash_is_blacklisted(self):
        self.bundle("CrashesOnEntry")
        # Wine's crash handler takes a second or more, longer under load: a limit that leaves it time.
        stdout, stderr, status = self.folders("-t", "60", self.win)

        self.assertEqual(stdout, plugin_list(f'''
  <BLACKLISTED id="{self.win}\\CrashesOnEntry.vst3"/>'''))
        self.assertIn(f"crashed (exception 0xc0000005): {self.win}\\CrashesOnEntry.vst3 (", stderr)
        self.assertIn("vst3scan-folders: failed: 1 crashed (--retry scans it again)", stderr)
        self.assertEqual(status, 2)

    def test_hang_is_killed_at_the_time_limit_and_blacklisted(self):
        self.single("HangsOnEntry")
        started = time.monotonic()
        stdout, stderr, status = self.folders("-t", "2", self.win)
        took = time.monotonic() - started

        self.assertEqual(stdout, plugin_list(f'''
  <BLACKLISTED id="{self.win}\\HangsOnEntry.vst3"/>'''))
        self.assertIn(f"timed out after 2 s: {self.win}\\HangsOnEntry.vst3 (", stderr)
        self.assertEqual(status, 2)
        self.assertLess(took, 2 + 10)


class StandardFolders(FolderScanTest):
    def test_no_folder_given_searches_the_standard_folders(self):
        common = os.path.join(os.environ["WINEPREFIX"], "drive_c", "Program Files", "Common Files", "VST3")
        os.makedirs(common, exist_ok=True)
        module = os.path.join(common, "StandardFolderEffect.vst3")
        shutil.copyfile(self.single("Effect"), module)
        self.addCleanup(os.remove, module)

        stdout, stderr, status = self.folders("-q")

        self.assertIn('file="C:\\Program Files\\Common Files\\VST3\\StandardFolderEffect.vst3"', stdout)
        self.assertEqual(status, 0, stderr)


if __name__ == "__main__":
    unittest.main()
