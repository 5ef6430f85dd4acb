# SPDX-License-Identifier: GPL-3.0-or-later
"""vst3scan-folders on Windows, under Wine: bundle folders and single files as modules, the standard
folders, a crash and a time-out, each module in a scanner process of its own."""

import os
import shutil
import unittest

from support.json_schema import SchemaChecks
from support.outputs import list_text
from support.runs import PATIENCE
from support.windows import FIXTURE_TIME_HEX, WindowsScanTest, run_under_wine

FOLDERS = os.environ["VST3SCAN_FOLDERS"]


def plugin_list(body):
    """The list's text: it goes out as it is, in binary mode."""
    return list_text(body).decode()


class FolderScanTest(WindowsScanTest):
    def setUp(self):
        super().setUp()
        self.cache = self.win + "\\cache.xml"

    def folders(self, *args, timeout=2 * PATIENCE):
        """Runs vst3scan-folders under Wine with this test's cache: the list written to standard output,
        each time of making checked and written as {now}, and the run's result."""
        result = run_under_wine([FOLDERS, "--cache", self.cache, *args], timeout=timeout)
        return self.maskTimesOfMaking(result.stdout, result).decode(), result


class Modules(FolderScanTest):
    def test_bundle_folders_and_single_files_are_modules(self):
        self.bundle("Effect")
        # A bundle is one module, never searched inside: a .vst3 folder within it is not another.
        self.bundle("Suite", name="Outer.vst3")
        os.makedirs(self.path("Outer.vst3", "Extras", "Inner.vst3"))
        self.single("Instrument", name=os.path.join("Vendor", "Single.vst3"))

        stdout, result = self.folders("-j", "1", self.win)

        self.assertEqual(result.status, 0, result.describe())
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

        # With nothing known of their scan times, the largest binary first (Suite's, as Outer.vst3), then
        # the two of one size in the order found.
        self.assertEqual(result.lines, [
            f"ok: {self.win}\\Outer.vst3 (D)",
            f"ok: {self.win}\\Effect.vst3 (D)",
            f"ok: {self.win}\\Vendor\\Single.vst3 (D)",
            "vst3scan-folders: 3 modules found: 0 from the cache, 3 scanned; 5 plug-ins listed",
            "vst3scan-folders: list written to standard output"], result.describe())

    def test_crash_is_blacklisted(self):
        self.bundle("CrashesOnEntry")
        # Wine's crash handler takes a second or more, longer under load: a limit that leaves it time.
        stdout, result = self.folders("-t", "60", self.win)

        self.assertEqual(result.status, 2, result.describe())
        self.assertEqual(stdout, plugin_list(f'''
  <BLACKLISTED id="{self.win}\\CrashesOnEntry.vst3"/>'''))
        self.assertIn(f"crashed (exception 0xc0000005): {self.win}\\CrashesOnEntry.vst3 (", result.stderr.decode())
        self.assertIn("vst3scan-folders: failed: 1 crashed (--retry scans it again)", result.stderr.decode())

    def test_hang_is_killed_at_the_time_limit_and_blacklisted(self):
        # The module hangs for ever: a run that did not kill it would not end.
        self.single("HangsOnEntry")
        stdout, result = self.folders("-t", "2", self.win)

        self.assertEqual(result.status, 2, result.describe())
        self.assertEqual(stdout, plugin_list(f'''
  <BLACKLISTED id="{self.win}\\HangsOnEntry.vst3"/>'''))
        self.assertIn(f"timed out after 2 s: {self.win}\\HangsOnEntry.vst3 (", result.stderr.decode())


class HostileOutputs(FolderScanTest):
    """What one module's scanner prints, that a reader other than the parser would read otherwise,
    costs only that module; a report on the line a plug-in left open is read."""

    REPORT = ('<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<SCAN_RESULT>\r\n  <PLUGIN name="P" format="VST3"'
              ' category="Fx" manufacturer="M" version="1" file="{module}" uniqueId="1" isInstrument="0"'
              ' fileTime="0" infoUpdateTime="0" numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"'
              ' uid="1"/>\r\n</SCAN_RESULT>\r\n')
    ROWS = [
        ("NonAscii", '<?xml version="1.0"?><SCAN_RESULT><a\u0080 v="' + "<x>" * 20000 + '"/></SCAN_RESULT>\r\n',
         "crashed (no report)"),
        ("Instruction", '<?xml version="1.0"?><R><?x?>b</R>\r\n', "crashed (no report)"),
        ("Surrogate", REPORT.replace('name="P"', 'name="&#xD800;"'), "crashed (no report)"),
        ("OpenLine", "noise" + REPORT, "ok"),
    ]

    def test_each_hostile_output_costs_only_its_module(self):
        for name, output, outcome in self.ROWS:
            with self.subTest(name):
                module = self.path(name + ".vst3")
                os.makedirs(module)
                with open(os.path.join(module, "output"), "wb") as f:
                    f.write(output.replace("{module}", self.win + "\\" + name + ".vst3").encode())
                result = run_under_wine([FOLDERS, "--cache", self.cache, "--scanner", os.environ["VST3SCAN_PRINTING_SCANNER"],
                                         "-j", "1", self.win + "\\" + name + ".vst3"], timeout=2 * PATIENCE)
                self.assertEqual(result.lines[0], f"{outcome}: {self.win}\\{name}.vst3 (D)", result.describe())
                self.assertEqual(result.status, 0 if outcome == "ok" else 2, result.describe())


class JsonOutput(SchemaChecks, FolderScanTest):
    def test_the_document_and_progress_lines_name_windows_paths(self):
        effect = self.win + "\\Effect.vst3"
        single = self.win + "\\Vendor\\Single.vst3"
        self.bundle("Effect")
        self.single("Instrument", name=os.path.join("Vendor", "Single.vst3"))

        result = run_under_wine([FOLDERS, "--cache", self.cache, "--format", "json", "--progress", "json", "-j", "1", self.win],
                                timeout=2 * PATIENCE)
        self.assertEqual(result.status, 0, result.describe())
        document = self.document(result.stdout)
        self.assertEqual(document["searched"], [self.win])
        self.assertRegex(document["scanner"], r"^[A-Z]:\\.+\\vst3scan\.exe$")
        self.assertEqual([(entry["path"], entry["outcome"], [plugin["file"] for plugin in entry["plugins"]])
                          for entry in document["modules"]],
                         [(effect, "described", [effect + "\\Contents\\x86_64-win\\Effect.vst3"]),
                          (single, "described", [single])])

        # Standard error is in text mode: each line ends in CR LF, which JSON takes as white space.
        events = self.progress_lines(result.stderr)
        self.assertEqual((events[0], events[-1]), ({"event": "started", "found": 2, "fromCache": 0, "toScan": 2},
                                                   {"event": "ended", "status": 0}))
        self.assertEqual(sorted(event["path"] for event in events if event["event"] == "moduleFinished"), [effect, single])


class StandardFolders(FolderScanTest):
    def test_no_folder_given_searches_the_standard_folders(self):
        common = os.path.join(os.environ["WINEPREFIX"], "drive_c", "Program Files", "Common Files", "VST3")
        os.makedirs(common, exist_ok=True)
        module = os.path.join(common, "StandardFolderEffect.vst3")
        shutil.copyfile(self.single("Effect"), module)
        self.addCleanup(os.remove, module)

        stdout, result = self.folders("-q")

        self.assertIn('file="C:\\Program Files\\Common Files\\VST3\\StandardFolderEffect.vst3"', stdout)
        self.assertEqual(result.status, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
