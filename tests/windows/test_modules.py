# SPDX-License-Identifier: GPL-3.0-or-later
"""Scan reports of fixture modules that JUCE's VST3 hosting loads on Windows: single-file modules and
bundle folders, compared byte for byte."""

import os
import unittest

from support.windows import BINARY_FOLDER, LOAD_FAILED, WindowsScanTest, windows_path


class ReportBytes(WindowsScanTest):
    def test_text_mode_turns_each_line_feed_into_cr_lf(self):
        path = self.win + "\\Effect.vst3"
        self.single("Effect")
        result = self.scan([path])
        self.assertEqual(result.status, 0, result.describe())
        made = result.stdout.split(b'infoUpdateTime="')[1].split(b'"')[0]
        self.assertEqual(result.stdout, (
            b'<?xml version="1.0" encoding="UTF-8"?>\r\r\n'
            b'\r\r\n'
            b'<SCAN_RESULT>\r\r\n'
            b'  <PLUGIN name="Fixture Effect" format="VST3" category="Fx" manufacturer="Fixture Audio"\r\r\n'
            b'          version="1.2.3" file="' + path.encode() + b'" uniqueId="4442d754"\r\r\n'
            b'          isInstrument="0" fileTime="18cc820db2e" infoUpdateTime="' + made + b'"\r\r\n'
            b'          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"\r\r\n'
            b'          uid="99edfa10"/>\r\r\n'
            b'</SCAN_RESULT>\r\r\n'
            b'\r\n'))


class SingleFiles(WindowsScanTest):
    """A module that is one DLL named .vst3 is loaded from that path; file and fileTime are its own."""

    def test_instrument(self):
        self.single("Instrument")
        self.assertReport([self.win + "\\Instrument.vst3"], r'''
  <PLUGIN name="Fixture Synth" format="VST3" category="Instrument|Synth"
          manufacturer="Fixture Audio" version="2.0.0" file="{dir}\Instrument.vst3"
          uniqueId="5061d6ac" isInstrument="1" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="0" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="9fefa6cb"/>''')

    def test_every_audio_class_in_module_order(self):
        self.single("Suite")
        self.assertReport([self.win + "\\Suite.vst3"], r'''
  <PLUGIN name="Suite Compressor" format="VST3" category="Fx|Dynamics"
          manufacturer="Fixture Audio" version="1.0.0" file="{dir}\Suite.vst3"
          uniqueId="44443c40" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="c74f3100"/>
  <PLUGIN name="Suite Delay" format="VST3" category="Fx|Delay" manufacturer="Fixture Audio"
          version="1.0.0" file="{dir}\Suite.vst3" uniqueId="ccccb4c0"
          isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="1" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="55ed9300"/>
  <PLUGIN name="Suite Analyser" format="VST3" category="Fx|Analyzer" manufacturer="Fixture Audio"
          version="1.0.0" file="{dir}\Suite.vst3" uniqueId="ffff87c0"
          isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="0" isShell="0" hasARAExtension="0"
          uid="3082df00"/>''')

    def test_markup_controls_and_non_ascii_are_escaped(self):
        self.single("Escapes")
        self.assertReport([self.win + "\\Escapes.vst3"], r'''
  <PLUGIN name="Caf&#233;&#9;Tab &amp; &lt;Co&gt; &quot;Q&quot; &#94;&#96;~"
          format="VST3" category="Fx|&#128512;" manufacturer="Fish &amp; &quot;Chips&quot; &lt;Ltd&gt;"
          version="1.0&#8364;" file="{dir}\Escapes.vst3"
          uniqueId="df1d1fba" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="31e01178"/>''')

    def test_relative_forward_slash_and_dot_dot_paths_become_full_windows_paths(self):
        self.single("Effect")
        expected = r'''
  <PLUGIN name="Fixture Effect" format="VST3" category="Fx" manufacturer="Fixture Audio"
          version="1.2.3" file="{dir}\Effect.vst3" uniqueId="4442d754"
          isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="99edfa10"/>'''
        os.makedirs(self.path("with space"))
        for arguments in [["Effect.vst3"], [".\\Effect.vst3"], [self.win.replace("\\", "/") + "/Effect.vst3"],
                          [self.dir + "/Effect.vst3"], [self.win + "\\with space\\..\\Effect.vst3"]]:
            with self.subTest(arguments=arguments):
                self.assertReport(arguments, expected, cwd=self.dir)

    def test_path_with_spaces_arrives_as_one_argument(self):
        self.copy_binary("Effect", self.path("with space", "Effect.vst3"))
        self.assertReport([self.win + "\\with space\\Effect.vst3"], r'''
  <PLUGIN name="Fixture Effect" format="VST3" category="Fx" manufacturer="Fixture Audio"
          version="1.2.3" file="{dir}\with space\Effect.vst3"
          uniqueId="4442d754" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="99edfa10"/>''')

    def test_drive_relative_path_is_found_from_that_drives_current_folder_and_kept_as_written(self):
        self.single("Effect")
        self.assertReport(["Z:Effect.vst3"], r'''
  <PLUGIN name="Fixture Effect" format="VST3" category="Fx" manufacturer="Fixture Audio"
          version="1.2.3" file="Z:Effect.vst3" uniqueId="4442d754" isInstrument="0"
          fileTime="{time}" infoUpdateTime="{now}" numInputs="2"
          numOutputs="2" isShell="0" hasARAExtension="0" uid="99edfa10"/>''', cwd=self.dir)


class BundleFolders(WindowsScanTest):
    """A bundle folder is scanned as JUCE 8 does on Windows: every .vst3 entry under it is loaded in
    turn, and file and fileTime are those of the entry."""

    def test_the_binary_inside_is_loaded(self):
        self.bundle("Effect")
        self.assertReport([self.win + "\\Effect.vst3"], r'''
  <PLUGIN name="Fixture Effect" format="VST3" category="Fx" manufacturer="Fixture Audio"
          version="1.2.3" file="{dir}\Effect.vst3\Contents\x86_64-win\Effect.vst3"
          uniqueId="4442d754" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="99edfa10"/>''')

    def test_relative_bundle_path_and_upper_case_names(self):
        self.bundle("Effect", name="LOUD.VST3")
        self.assertReport(["LOUD.VST3"], r'''
  <PLUGIN name="Fixture Effect" format="VST3" category="Fx" manufacturer="Fixture Audio"
          version="1.2.3" file="{dir}\LOUD.VST3\Contents\x86_64-win\LOUD.VST3"
          uniqueId="4442d754" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="99edfa10"/>''', cwd=self.dir)

    def test_every_binary_is_loaded_in_the_folders_name_order(self):
        # Windows lists a folder in case-insensitive name order: "effect" before "Instrument".
        self.bundle("Instrument", name="Pair.vst3", binary=f"Contents/{BINARY_FOLDER}/Instrument.vst3")
        self.copy_binary("Effect", self.path("Pair.vst3", "Contents", BINARY_FOLDER, "effect.vst3"))
        self.assertReport([self.win + "\\Pair.vst3"], r'''
  <PLUGIN name="Fixture Effect" format="VST3" category="Fx" manufacturer="Fixture Audio"
          version="1.2.3" file="{dir}\Pair.vst3\Contents\x86_64-win\effect.vst3"
          uniqueId="4442d754" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="99edfa10"/>
  <PLUGIN name="Fixture Synth" format="VST3" category="Instrument|Synth"
          manufacturer="Fixture Audio" version="2.0.0" file="{dir}\Pair.vst3\Contents\x86_64-win\Instrument.vst3"
          uniqueId="5061d6ac" isInstrument="1" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="0" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="9fefa6cb"/>''')

    def test_binaries_that_cannot_load_are_passed_over(self):
        bundle = self.bundle("Effect", name="Mixed.vst3")
        binaries = os.path.join(bundle, "Contents", BINARY_FOLDER)
        self.write(os.path.join(binaries, "Broken.vst3"), "not a module\n")
        self.copy_binary("EntryFails", os.path.join(binaries, "Failing.vst3"))
        self.copy_binary("NoFactory", os.path.join(binaries, "NoFactory.vst3"))
        self.assertReport([self.win + "\\Mixed.vst3"], r'''
  <PLUGIN name="Fixture Effect" format="VST3" category="Fx" manufacturer="Fixture Audio"
          version="1.2.3" file="{dir}\Mixed.vst3\Contents\x86_64-win\Mixed.vst3"
          uniqueId="4442d754" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="99edfa10"/>''')

    def test_a_vst3_folder_inside_is_not_searched_and_other_names_are_not_loaded(self):
        self.bundle("Effect", name="Outer.vst3", binary="Effect.vst3")
        self.copy_binary("Instrument", self.path("Outer.vst3", "Contents", "Nested.vst3", "Contents", BINARY_FOLDER,
                                                 "Nested.vst3"))
        self.copy_binary("Suite", self.path("Outer.vst3", "Contents", BINARY_FOLDER, "Suite.dll"))
        self.assertReport([self.win + "\\Outer.vst3"], r'''
  <PLUGIN name="Fixture Effect" format="VST3" category="Fx" manufacturer="Fixture Audio"
          version="1.2.3" file="{dir}\Outer.vst3\Effect.vst3"
          uniqueId="4442d754" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="99edfa10"/>''')


class WideCommandLine(WindowsScanTest):
    """Paths with characters outside the ANSI code page (U+2713 is in none) reach JUCE intact."""

    def test_single_file_and_bundle_in_a_folder_named_check_mark(self):
        os.makedirs(self.path("\u2713"))
        self.copy_binary("Effect", self.path("\u2713", "Effect.vst3"))
        self.assertReport([self.win + "\\\u2713\\Effect.vst3"], r'''
  <PLUGIN name="Fixture Effect" format="VST3" category="Fx" manufacturer="Fixture Audio"
          version="1.2.3" file="{dir}\&#10003;\Effect.vst3"
          uniqueId="4442d754" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="99edfa10"/>''')
        self.bundle("Effect", name="\u2713/\u2713.vst3", binary=f"Contents/{BINARY_FOLDER}/\u2713.vst3")
        self.assertReport(["\u2713\\\u2713.vst3"], r'''
  <PLUGIN name="Fixture Effect" format="VST3" category="Fx" manufacturer="Fixture Audio"
          version="1.2.3" file="{dir}\&#10003;\&#10003;.vst3\Contents\x86_64-win\&#10003;.vst3"
          uniqueId="4442d754" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="99edfa10"/>''', cwd=self.dir)


class NothingFound(WindowsScanTest):
    """Modules from which the scan gets no description: the load-failure line and status 0."""

    def test_modules_that_yield_nothing(self):
        def text_file():
            return self.write(self.path("Text.vst3"), "not a module\n")

        def empty_bundle():
            os.makedirs(self.path("Empty.vst3", "Contents", BINARY_FOLDER))
            return self.path("Empty.vst3")

        cases = {
            "no audio class": lambda: self.single("NoAudioClass"),
            "no audio class, bundle": lambda: self.bundle("NoAudioClass", name="NoAudioBundle.vst3"),
            "no GetPluginFactory": lambda: self.single("NoFactory"),
            "InitDll returns false": lambda: self.single("EntryFails"),
            "InitDll returns false, bundle": lambda: self.bundle("EntryFails", name="FailsBundle.vst3"),
            "file that is not a module": text_file,
            "bundle without a binary": empty_bundle,
            "bundle whose binary is not named .vst3": lambda: self.bundle(
                "Effect", name="Dll.vst3", binary=f"Contents/{BINARY_FOLDER}/Dll.dll"),
            "bundle whose only .vst3 entry is a folder": lambda: self.bundle(
                "Effect", name="Folder.vst3", binary="Contents/Inner.vst3/Effect.dll"),
        }
        for case, make in cases.items():
            with self.subTest(case):
                self.assertOutput([windows_path(make())], LOAD_FAILED, 0)

    def test_module_cut_short_fails_to_load(self):
        # Windows checks a DLL's image before mapping it, so no cut makes the loader fault.
        path = self.single("Effect")
        with open(path, "rb") as f:
            whole = f.read()
        for size in [0, 63, 64, 600, 1024, 4096, len(whole) // 4, len(whole) // 2, len(whole) * 3 // 4]:
            with self.subTest(size=size):
                with open(path, "wb") as f:
                    f.write(whole[:size])
                self.assertOutput([windows_path(path)], LOAD_FAILED, 0)


class WriteFailures(WindowsScanTest):
    def test_output_that_cannot_be_written_ends_with_status_3(self):
        self.single("Effect")
        for case, args in {"report": [self.win + "\\Effect.vst3"], "error line": []}.items():
            with self.subTest(case), open("/dev/full", "wb") as full:
                result = self.run_scanner(args, stdout=full)
                self.assertEqual((result.stderr, result.status), (b"", 3), result.describe())



if __name__ == "__main__":
    unittest.main()
