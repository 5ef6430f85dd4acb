# SPDX-License-Identifier: GPL-3.0-or-later
"""The list written: JUCE's KnownPluginList document and text byte for byte, read back by JUCE's own
KnownPluginList and PluginDirectoryScanner (ListProbe), entries of other formats kept, and the
same bytes whatever the number of jobs."""

import os
import re
import unittest

from harness import LIMIT, FolderTest, longer
from support.bundles import FIXTURE_TIME_HEX
from support.outputs import EMPTY_LIST, files_of, list_text, parse_list, scanner_descriptions


# What the scanner says of the fixtures that fail to load.
FAILS_REASON = "Contents/x86_64-linux/Fails.so: ModuleEntry returned false"
NO_AUDIO_REASON = ('Contents/x86_64-linux/NoAudio.so: the factory has no audio processor class ("Audio Module Class");'
                   ' its 1 class: "Component Controller Class"')


class ExactList(FolderTest):
    def test_whole_list_and_standard_error_of_a_small_tree(self):
        self.bundle("Suite")
        self.bundle("Effect", folder=os.path.join(self.tree, "Vendor A"))
        self.bundle("Instrument", folder=os.path.join(self.tree, "Vendor A", "Sub"))
        self.bundle("CrashesOnEntry", name="Crash.vst3")
        self.bundle("HangsOnEntry", name="Hang.vst3")
        self.bundle("EntryFails", name="Fails.vst3")

        result = self.run_folders(["-o", self.list, "-t", str(LIMIT), "-j", "1", self.tree])
        self.assertEqual((result.status, result.stdout), (2, b""))
        # With nothing known of their scan times, the largest binaries first (Suite's, then
        # HangsOnEntry's), those of one size in the order found.
        self.assertEqual(result.lines, [
            f"ok: {self.tree}/Suite.vst3 (D)",
            f"timed out after {LIMIT} s: {self.tree}/Hang.vst3 (D)",
            f"crashed (SIGSEGV): {self.tree}/Crash.vst3 (D)",
            f"failed: {self.tree}/Fails.vst3 (D)",
            f"ok: {self.tree}/Vendor A/Effect.vst3 (D)",
            f"ok: {self.tree}/Vendor A/Sub/Instrument.vst3 (D)",
            "vst3scan-folders: 6 modules found: 0 from the cache, 6 scanned; 5 plug-ins listed",
            f"vst3scan-folders: crashed (SIGSEGV): {self.tree}/Crash.vst3",
            f"vst3scan-folders: failed to load: {self.tree}/Fails.vst3: {FAILS_REASON}",
            f"vst3scan-folders: timed out after {LIMIT} s: {self.tree}/Hang.vst3" + longer(f"{self.tree}/Hang.vst3"),
            "vst3scan-folders: failed: 1 crashed, 1 timed out, 1 failed to load (--retry scans them again)",
            f"vst3scan-folders: list written to {self.list}"])
        self.assertRegex(result.stderr.decode(), r"^(.* \(\d+\.\d{3} s\)\n){6}vst3scan-folders: ")

        expected = list_text('''
  <PLUGIN name="Suite Analyser" format="VST3" category="Fx|Analyzer" manufacturer="Fixture Audio"
          version="1.0.0" file="{dir}/plugins/Suite.vst3"
          uniqueId="ffff87c0" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="0" isShell="0" hasARAExtension="0"
          uid="3082df00"/>
  <PLUGIN name="Suite Compressor" format="VST3" category="Fx|Dynamics"
          manufacturer="Fixture Audio" version="1.0.0" file="{dir}/plugins/Suite.vst3"
          uniqueId="44443c40" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="c74f3100"/>
  <PLUGIN name="Suite Delay" format="VST3" category="Fx|Delay" manufacturer="Fixture Audio"
          version="1.0.0" file="{dir}/plugins/Suite.vst3"
          uniqueId="ccccb4c0" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="1" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="55ed9300"/>
  <PLUGIN name="Fixture Effect" format="VST3" category="Fx" manufacturer="Fixture Audio"
          version="1.2.3" file="{dir}/plugins/Vendor A/Effect.vst3"
          uniqueId="e26ab0d0" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="99edfa10"/>
  <PLUGIN name="Fixture Synth" format="VST3" category="Instrument|Synth"
          manufacturer="Fixture Audio" version="2.0.0" file="{dir}/plugins/Vendor A/Sub/Instrument.vst3"
          uniqueId="1aabaf26" isInstrument="1" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="0" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="9fefa6cb"/>
  <BLACKLISTED id="{dir}/plugins/Crash.vst3"/>
  <BLACKLISTED id="{dir}/plugins/Hang.vst3"/>''')
        written = self.read(self.list)
        actual = self.maskTimesOfMaking(written, result)
        self.assertEqual(actual.decode(), expected.decode().replace("{dir}", self.dir).replace("{time}", FIXTURE_TIME_HEX))

        # Again from the cache: nothing scanned, the failures still counted and named, the file left alone.
        before = os.stat(self.list)
        again = self.run_folders(["-o", self.list, "-t", str(LIMIT), "-j", "1", self.tree])
        self.assertEqual((again.status, again.stdout), (2, b""))
        self.assertEqual(again.lines, [
            "vst3scan-folders: 6 modules found: 6 from the cache, 0 scanned; 5 plug-ins listed",
            f"vst3scan-folders: crashed (SIGSEGV), remembered: {self.tree}/Crash.vst3",
            f"vst3scan-folders: failed to load, remembered: {self.tree}/Fails.vst3: {FAILS_REASON}",
            f"vst3scan-folders: timed out after {LIMIT} s, remembered: {self.tree}/Hang.vst3" + longer(f"{self.tree}/Hang.vst3"),
            "vst3scan-folders: failed: 1 crashed, 1 timed out, 1 failed to load (--retry scans them again)",
            f"vst3scan-folders: list unchanged: {self.list}"])
        self.assertEqual(self.read(self.list), written)
        self.assertEqual((os.stat(self.list).st_ino, os.stat(self.list).st_mtime_ns), (before.st_ino, before.st_mtime_ns))

    def test_standard_output_gets_the_same_bytes(self):
        self.bundle("Effect")
        to_file = self.run_folders(["-o", self.list, self.tree])
        to_stdout = self.run_folders([self.tree])
        dash = self.run_folders(["-o", "-", self.tree])
        self.assertEqual((to_file.status, to_stdout.status, dash.status), (0, 0, 0))
        self.assertEqual(to_stdout.stdout, self.read(self.list))
        self.assertEqual(dash.stdout, self.read(self.list))
        self.assertEqual(to_stdout.lines[-1], "vst3scan-folders: list written to standard output")
        self.assertEqual(dash.lines[-1], "vst3scan-folders: list written to standard output")

    def test_empty_list(self):
        result = self.run_folders(["-q", self.tree])
        self.assertEqual((result.status, result.stdout, result.stderr),
                         (0, EMPTY_LIST, f"vst3scan-folders: warning: no VST3 module found in {self.tree}\n".encode()))


class JuceReadsTheList(FolderTest):
    """A tree of every kind of entry, scanned; the list read back by KnownPluginList::recreateFromXml
    and given to a PluginDirectoryScanner over the same tree."""

    def test_recreated_types_equal_the_scanners_own_descriptions_and_a_rescan_asks_only_for_load_failures(self):
        tree = self.tree
        described = [
            self.bundle("Effect", folder=os.path.join(tree, "Vendor")),
            self.bundle("Suite", folder=os.path.join(tree, "Vendor", "Deep", "Deeper")),
            self.bundle("Instrument", name="Outer.vst3"),
            self.bundle("Effect", name="Loud.VST3"),
            self.bundle("Escapes", folder=os.path.join(tree, ".hidden")),
            self.bundle("Padded", name="B\u00fcck.vst3", folder=os.path.join(tree, "Z\u00e4m")),
            self.bundle("CaseTwins"),
            self.bundle("InitFails"),
            self.bundle("Buses"),
        ]
        inner = self.bundle("Effect", name="Inner.vst3", folder=os.path.join(tree, "Outer.vst3", "Contents", "Resources"))
        single = os.path.join(tree, "Single.vst3")
        with open(single, "wb") as f:
            f.write(self.fixture_binary("Effect"))
        empty = os.path.join(tree, "Empty.vst3")
        os.makedirs(os.path.join(empty, "Contents", "x86_64-linux"))
        fails, no_audio = self.bundle("EntryFails", name="Fails.vst3"), self.bundle("NoAudioClass", name="NoAudio.vst3")
        failed = sorted([single, empty, fails, no_audio])
        blacklisted = sorted([self.bundle("CrashesOnEntry", name="Crash.vst3"),
                              self.bundle("HangsOnEntry", name="Hang.vst3")])
        os.symlink("nowhere.vst3", os.path.join(tree, "Gone.vst3"))
        os.makedirs(os.path.join(tree, "Empty Vendor"))

        result = self.run_folders(["-o", self.list, "-t", str(LIMIT), "-j", "8", tree])
        self.assertEqual(result.status, 2, result.stderr)
        why = {single: "Contents/x86_64-linux/Single.so not found; the module is a single file, not a bundle folder",
               empty: "Contents/x86_64-linux/Empty.so not found; Contents/x86_64-linux is empty",
               fails: FAILS_REASON, no_audio: NO_AUDIO_REASON}
        named = [line for _, line in sorted(
            [(m, f"vst3scan-folders: failed to load: {m}: {why[m]}") for m in failed]
            + [(blacklisted[0], f"vst3scan-folders: crashed (SIGSEGV): {blacklisted[0]}"),
               (blacklisted[1], f"vst3scan-folders: timed out after {LIMIT} s: {blacklisted[1]}" + longer(blacklisted[1]))])]
        self.assertEqual(result.lines[-9:], [
            "vst3scan-folders: 15 modules found: 0 from the cache, 15 scanned; 12 plug-ins listed", *named,
            "vst3scan-folders: failed: 1 crashed, 1 timed out, 4 failed to load (--retry scans them again)",
            f"vst3scan-folders: list written to {self.list}"])
        self.assertEqual(sorted(result.lines[:-9]), sorted(
            [f"ok: {m} (D)" for m in described] + [f"failed: {m} (D)" for m in failed]
            + [f"crashed (SIGSEGV): {blacklisted[0]} (D)", f"timed out after {LIMIT} s: {blacklisted[1]} (D)"]))

        # The list in its own order: by file, name and uniqueId; then the blacklisted paths.
        plugins, listed_blacklist = parse_list(self.read(self.list))
        key = lambda p: (dict(p)["file"], dict(p)["name"], int(dict(p)["uniqueId"], 16))
        self.assertEqual(plugins, sorted(plugins, key=key))
        self.assertEqual(listed_blacklist, blacklisted)
        self.assertNotIn(inner, files_of(plugins))

        # Each type JUCE recreates is what vst3scan prints for that module, attribute for attribute,
        # but for the time it was made, which lies within the run.
        types, juce_blacklist = self.recreated(self.list)
        self.assertEqual(juce_blacklist, blacklisted)
        expected = []
        for module in described:
            expected += scanner_descriptions(module)

        def without_time(plugin, made_in_run=True):
            if made_in_run:
                self.assertMadeInRun(dict(plugin)["infoUpdateTime"], result)
            return [(n, "{now}" if n == "infoUpdateTime" else v) for n, v in plugin]

        self.assertEqual(len(types), 12)
        self.assertEqual([without_time(t) for t in types],
                         sorted([without_time(p, made_in_run=False) for p in expected], key=key))
        self.assertEqual(types, plugins)

        # A JUCE host's own scan of the same tree with this list asks again for exactly the modules
        # that failed to load: every other one is listed and up to date, or blacklisted.
        self.assertEqual(sorted(self.rescanned(self.list, tree)), failed)

    def test_a_module_listed_under_a_link_is_asked_for_again_by_juce_under_its_other_path(self):
        # JUCE's own search lists a module once for each path it is reached by; the program lists it once.
        self.bundle("Effect", folder=os.path.join(self.tree, "Real"))
        os.symlink("Real", os.path.join(self.tree, "Alias"))
        result = self.run_folders(["-o", self.list, self.tree])
        self.assertEqual(result.status, 0)
        self.assertEqual(files_of(parse_list(self.read(self.list))[0]), [f"{self.tree}/Alias/Effect.vst3"])
        self.assertEqual(self.rescanned(self.list, self.tree), [f"{self.tree}/Real/Effect.vst3"])


class OtherFormats(FolderTest):
    EXISTING = '''<?xml version="1.0" encoding="UTF-8"?>
<KNOWNPLUGINS>
  <PLUGIN name="Old Reverb" format="VST" category="Effect" manufacturer="Old Co" version="1.0" file="/usr/lib/vst/OldReverb.so" uniqueId="4f6c6452" isInstrument="0" fileTime="0" infoUpdateTime="0" numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0" uid="4f6c6452" future="kept"/>
  <PLUGIN name="Gone Effect" format="VST3" category="Fx" manufacturer="Gone Co" version="1.0" file="{dir}/plugins/Gone.vst3" uniqueId="1" isInstrument="0" fileTime="0" infoUpdateTime="0" numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0" uid="1"/>
  <PLUGIN name="Thing" format="LV2" category="Effect" manufacturer="Urn Co" version="2" file="urn:example:thing" uniqueId="2" isInstrument="1" fileTime="0" infoUpdateTime="0" numInputs="0" numOutputs="2" isShell="0" hasARAExtension="0" uid="2"/>
  <PLUGIN name="Not Of Its Format" format="LV2" category="Effect" manufacturer="Urn Co" version="2" file="{dir}/plugins/Effect.vst3" uniqueId="3" isInstrument="0" fileTime="0" infoUpdateTime="0" numInputs="0" numOutputs="2" isShell="0" hasARAExtension="0" uid="3"/>
  <BLACKLISTED id="ladspa:1234"/>
  <BLACKLISTED id="{dir}/plugins/OldCrash.vst3"/>
  <BLACKLISTED id="{dir}/plugins/Upper.VST3"/>
  <BLACKLISTED id="/usr/lib/vst/Crashy.so"/>
</KNOWNPLUGINS>
'''

    def test_entries_of_other_formats_are_kept_and_sorted_in_and_vst3_entries_replaced(self):
        # Kept: those of other files; an entry of another format for a VST3 module the run describes is not.
        self.bundle("Effect")
        crash = self.bundle("CrashesOnEntry", name="Crash.vst3")
        self.write(self.list, self.EXISTING.replace("{dir}", self.dir).encode())
        result = self.run_folders(["-o", self.list, self.tree])
        self.assertEqual(result.status, 2, result.stderr)
        expected = list_text('''
  <PLUGIN name="Fixture Effect" format="VST3" category="Fx" manufacturer="Fixture Audio"
          version="1.2.3" file="{dir}/plugins/Effect.vst3"
          uniqueId="e26ab0d0" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="99edfa10"/>
  <PLUGIN name="Old Reverb" format="VST" category="Effect" manufacturer="Old Co"
          version="1.0" file="/usr/lib/vst/OldReverb.so" uniqueId="4f6c6452"
          isInstrument="0" fileTime="0" infoUpdateTime="0" numInputs="2"
          numOutputs="2" isShell="0" hasARAExtension="0" uid="4f6c6452"
          future="kept"/>
  <PLUGIN name="Thing" format="LV2" category="Effect" manufacturer="Urn Co"
          version="2" file="urn:example:thing" uniqueId="2" isInstrument="1"
          fileTime="0" infoUpdateTime="0" numInputs="0" numOutputs="2"
          isShell="0" hasARAExtension="0" uid="2"/>
  <BLACKLISTED id="{crash}"/>
  <BLACKLISTED id="/usr/lib/vst/Crashy.so"/>
  <BLACKLISTED id="ladspa:1234"/>''')
        actual = self.maskTimesOfMaking(self.read(self.list), result)
        self.assertEqual(actual.decode(), expected.decode().replace("{crash}", crash).replace("{dir}", self.dir)
                         .replace("{time}", FIXTURE_TIME_HEX))

        # JUCE reads them all back.
        types, blacklisted = self.recreated(self.list)
        self.assertEqual([dict(t)["name"] for t in types], ["Fixture Effect", "Old Reverb", "Thing"])
        self.assertEqual(blacklisted, [crash, "/usr/lib/vst/Crashy.so", "ladspa:1234"])

    def test_an_empty_existing_file_is_an_empty_list(self):
        self.bundle("Effect")
        self.write(self.list, b"")
        result = self.run_folders(["-o", self.list, self.tree])
        self.assertEqual(result.status, 0, result.stderr)
        self.assertEqual(len(parse_list(self.read(self.list))[0]), 1)


class Repeatable(FolderTest):
    KINDS = ["ok", "noise", "big", "fail", "exit0", "exit1", "exit7", "segv", "abort", "truncated", "garbage"]

    def test_one_job_and_eight_jobs_write_the_same_bytes(self):
        for kind in self.KINDS:
            for i in range(3):
                self.stand_in_bundle(f"{kind}-{i}", folder=os.path.join(self.tree, f"V{i}"))
        one = self.stand_in(["-q", "-j", "1", "-o", os.path.join(self.dir, "one.xml"), self.tree])
        eight = self.stand_in(["-q", "--rescan", "-j", "8", "-o", os.path.join(self.dir, "eight.xml"), self.tree])
        self.assertEqual((one.status, eight.status), (2, 2))
        self.assertEqual(len(self.calls()), 2 * 3 * len(self.KINDS))
        self.assertEqual(self.read(os.path.join(self.dir, "one.xml")), self.read(os.path.join(self.dir, "eight.xml")))

    def test_the_real_scanner_gives_the_same_list_with_one_job_and_eight_but_for_the_times_of_making(self):
        for i, module in enumerate(["Effect", "Instrument", "Suite", "Escapes", "Padded", "Buses", "CrashesOnEntry",
                                    "EntryFails", "CaseTwins", "InitFails", "ClassVendor", "FactoryVendor"]):
            self.bundle(module, folder=os.path.join(self.tree, f"V{i % 3}"))
        lists = []
        for jobs in ["1", "8"]:
            result = self.run_folders(["-q", "--rescan", "-j", jobs, self.tree])
            self.assertEqual(result.status, 2)
            lists.append(re.sub(rb'infoUpdateTime="[0-9a-f]+"', b'infoUpdateTime=""', result.stdout))
        self.assertEqual(lists[0], lists[1])


if __name__ == "__main__":
    unittest.main()
