# SPDX-License-Identifier: GPL-3.0-or-later
"""Scan reports of fixture modules loaded by JUCE's VST3 hosting, compared byte for byte."""

import os
import shutil
import unittest

from support.bundles import FIXTURE_TIME_HEX, MACHINE_FOLDER
from support.outputs import report
from support.scanner import LOAD_FAILED, ScanTest


class ReportBytes(ScanTest):
    def test_header_blank_line_crlf_and_final_newline(self):
        path = self.bundle("Effect")
        result = self.scan([path])
        made = result.stdout.split(b'infoUpdateTime="')[1].split(b'"')[0]
        self.assertEqual(result.status, 0)
        self.assertEqual(result.stdout, (
            b'<?xml version="1.0" encoding="UTF-8"?>\r\n'
            b'\r\n'
            b'<SCAN_RESULT>\r\n'
            b'  <PLUGIN name="Fixture Effect" format="VST3" category="Fx" manufacturer="Fixture Audio"\r\n'
            b'          version="1.2.3" file="' + path.encode() + b'" uniqueId="e26ab0d0"\r\n'
            b'          isInstrument="0" fileTime="18cc820d888" infoUpdateTime="' + made + b'"\r\n'
            b'          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"\r\n'
            b'          uid="99edfa10"/>\r\n'
            b'</SCAN_RESULT>\r\n'
            b'\n'))

    def test_what_the_plug_in_writes_keeps_its_place_around_the_report(self):
        # Written at load and in ModuleEntry, it comes before the report; in ModuleExit and its static
        # destructor, after it.
        result = self.scan([self.bundle("Chatty")])
        plugins = '''
  <PLUGIN name="Chatty Effect" format="VST3" category="Fx" manufacturer="Fixture Audio"
          version="1.0.0" file="{dir}/Chatty.vst3" uniqueId="f87ca7ef"
          isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="27a189e"/>'''.replace("{dir}", self.dir).replace("{time}", FIXTURE_TIME_HEX)
        self.assertEqual((result.status, self.maskTimesOfMaking(result.stdout, result)),
                         (0, b"Chatty: loaded\nChatty: entry\n" + report(plugins) + b"Chatty: exit\nChatty: unloaded\n"))

    def test_instrument_counts_audio_buses_only(self):
        self.assertReport([self.bundle("Instrument")], '''
  <PLUGIN name="Fixture Synth" format="VST3" category="Instrument|Synth"
          manufacturer="Fixture Audio" version="2.0.0" file="{dir}/Instrument.vst3"
          uniqueId="1aabaf26" isInstrument="1" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="0" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="9fefa6cb"/>''')

    def test_every_audio_class_in_module_order_without_the_controller(self):
        self.assertReport([self.bundle("Suite")], '''
  <PLUGIN name="Suite Compressor" format="VST3" category="Fx|Dynamics"
          manufacturer="Fixture Audio" version="1.0.0" file="{dir}/Suite.vst3"
          uniqueId="44443c40" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="c74f3100"/>
  <PLUGIN name="Suite Delay" format="VST3" category="Fx|Delay" manufacturer="Fixture Audio"
          version="1.0.0" file="{dir}/Suite.vst3" uniqueId="ccccb4c0"
          isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="1" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="55ed9300"/>
  <PLUGIN name="Suite Analyser" format="VST3" category="Fx|Analyzer" manufacturer="Fixture Audio"
          version="1.0.0" file="{dir}/Suite.vst3" uniqueId="ffff87c0"
          isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="0" isShell="0" hasARAExtension="0"
          uid="3082df00"/>''')

    def test_markup_controls_and_non_ascii_are_escaped(self):
        self.assertReport([self.bundle("Escapes")], '''
  <PLUGIN name="Caf&#233;&#9;Tab &amp; &lt;Co&gt; &quot;Q&quot; &#94;&#96;~"
          format="VST3" category="Fx|&#128512;" manufacturer="Fish &amp; &quot;Chips&quot; &lt;Ltd&gt;"
          version="1.0&#8364;" file="{dir}/Escapes.vst3"
          uniqueId="ae310c78" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="31e01178"/>''')

    def test_outer_white_space_of_names_vendor_version_and_category_is_trimmed(self):
        self.assertReport([self.bundle("Padded")], '''
  <PLUGIN name="Padded Name" format="VST3" category="Fx|EQ" manufacturer="Padded Vendor"
          version="3.1" file="{dir}/Padded.vst3" uniqueId="f0f0c680"
          isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="f1fd9a00"/>''')

    def test_long_path_wraps_between_attributes_only(self):
        folder = os.path.join(self.dir, "a-folder-name-long-enough-to-need-a-line-of-its-own" * 2)
        self.assertReport([self.bundle("Effect", folder=folder)], '''
  <PLUGIN name="Fixture Effect" format="VST3" category="Fx" manufacturer="Fixture Audio"
          version="1.2.3" file="{dir}/a-folder-name-long-enough-to-need-a-line-of-its-owna-folder-name-long-enough-to-need-a-line-of-its-own/Effect.vst3"
          uniqueId="e26ab0d0" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="99edfa10"/>''')


class ClassInfo(ScanTest):
    def test_vendor_comes_from_the_factory_else_from_the_class(self):
        self.assertReport([self.bundle("ClassVendor")], '''
  <PLUGIN name="Class Vendor Effect" format="VST3" category="Fx" manufacturer="Class Vendor Inc"
          version="1.0.0" file="{dir}/ClassVendor.vst3"
          uniqueId="42837cbe" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="fa4627ae"/>''')
        self.assertReport([self.bundle("FactoryVendor")], '''
  <PLUGIN name="Factory Vendor Effect" format="VST3" category="Fx" manufacturer="Factory Vendor Inc"
          version="1.0.0" file="{dir}/FactoryVendor.vst3"
          uniqueId="6f8bf9c0" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="f861cd68"/>''')

    def test_factory_without_class_info_2_has_no_version_and_the_class_category(self):
        self.assertReport([self.bundle("BasicFactory")], '''
  <PLUGIN name="Basic Effect" format="VST3" category="Audio Module Class"
          manufacturer="Fixture Audio" version="" file="{dir}/BasicFactory.vst3"
          uniqueId="d62e0dcf" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="580f3d0f"/>''')

    def test_factory_with_class_info_2_only(self):
        self.assertReport([self.bundle("Info2Factory")], '''
  <PLUGIN name="Info2 Synth" format="VST3" category="Instrument" manufacturer="Fixture Audio"
          version="0.9" file="{dir}/Info2Factory.vst3"
          uniqueId="c9c9c0c4" isInstrument="1" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="0" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="a28b2500"/>''')

    def test_a_name_differing_only_in_case_is_taken_for_the_earlier_class(self):
        self.assertReport([self.bundle("CaseTwins")], '''
  <PLUGIN name="Twin" format="VST3" category="Fx" manufacturer="Fixture Audio"
          version="1.0.0" file="{dir}/CaseTwins.vst3"
          uniqueId="a" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="0" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="a"/>
  <PLUGIN name="Twin Three" format="VST3" category="Fx" manufacturer="Fixture Audio"
          version="1.0.0" file="{dir}/CaseTwins.vst3"
          uniqueId="c" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="0" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="c"/>''')

    def test_a_class_that_cannot_be_initialised_is_left_out(self):
        self.assertReport([self.bundle("InitFails")], '''
  <PLUGIN name="Working" format="VST3" category="Fx" manufacturer="Fixture Audio"
          version="1.0.0" file="{dir}/InitFails.vst3"
          uniqueId="485e1b40" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="d4bfd268"/>''')

    def test_only_default_active_audio_buses_are_counted(self):
        self.assertReport([self.bundle("Buses")], '''
  <PLUGIN name="Bus Mix" format="VST3" category="Fx" manufacturer="Fixture Audio"
          version="1.0.0" file="{dir}/Buses.vst3" uniqueId="812a7f88"
          isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="6" numOutputs="6" isShell="0" hasARAExtension="0"
          uid="736828c3"/>''')


class Paths(ScanTest):
    def test_relative_path_is_scanned_from_the_current_folder(self):
        self.bundle("Effect")
        self.assertReport(["Effect.vst3"], '''
  <PLUGIN name="Fixture Effect" format="VST3" category="Fx" manufacturer="Fixture Audio"
          version="1.2.3" file="{dir}/Effect.vst3" uniqueId="e26ab0d0"
          isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="99edfa10"/>''', cwd=self.dir)

    def test_upper_case_extension_is_accepted(self):
        self.assertReport([self.bundle("Effect", name="Loud.VST3")], '''
  <PLUGIN name="Fixture Effect" format="VST3" category="Fx" manufacturer="Fixture Audio"
          version="1.2.3" file="{dir}/Loud.VST3" uniqueId="e26ab0d0"
          isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="99edfa10"/>''')

    def test_non_ascii_bundle_path(self):
        folder = os.path.join(self.dir, "\u00fctest")
        self.assertReport([self.bundle("Effect", name="Z\u00e4m.vst3", folder=folder)], '''
  <PLUGIN name="Fixture Effect" format="VST3" category="Fx" manufacturer="Fixture Audio"
          version="1.2.3" file="{dir}/&#252;test/Z&#228;m.vst3"
          uniqueId="e26ab0d0" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="99edfa10"/>''')


class NothingFound(ScanTest):
    """Modules from which the scan gets no description: the load-failure line and status 0."""

    def test_modules_that_yield_nothing(self):
        def not_a_module(path):
            with open(path, "w") as f:
                f.write("not a module\n")

        def single_file(name):
            path = os.path.join(self.dir, name + ".vst3")
            shutil.copytree(self.bundle("Effect", name=name + "-bundle.vst3"), path + ".tmp")
            shutil.copyfile(os.path.join(path + ".tmp", "Contents", MACHINE_FOLDER, name + "-bundle.so"), path)
            return path

        def text_binary():
            path = self.bundle("Effect", name="Text.vst3")
            not_a_module(os.path.join(path, "Contents", MACHINE_FOLDER, "Text.so"))
            return path

        def empty_bundle():
            path = os.path.join(self.dir, "Empty.vst3")
            os.makedirs(os.path.join(path, "Contents", MACHINE_FOLDER))
            return path

        def misnamed_binary():
            path = self.bundle("Effect", name="Renamed.vst3")
            folder = os.path.join(path, "Contents", MACHINE_FOLDER)
            os.rename(os.path.join(folder, "Renamed.so"), os.path.join(folder, "Effect.so"))
            return path

        cases = {
            "no audio class": lambda: self.bundle("NoAudioClass"),
            "no GetPluginFactory": lambda: self.bundle("NoFactory"),
            "ModuleEntry returns false": lambda: self.bundle("EntryFails"),
            "binary that is not a module": text_binary,
            "single-file module": lambda: single_file("Single"),
            "bundle without a binary": empty_bundle,
            "binary not named after the bundle": misnamed_binary,
        }
        for case, make in cases.items():
            with self.subTest(case):
                self.assertOutput([make()], LOAD_FAILED, 0)


if __name__ == "__main__":
    unittest.main()
