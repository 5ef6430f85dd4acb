# SPDX-License-Identifier: GPL-3.0-or-later
"""Bundles described from their module-information file on Windows: no code is loaded, file and
fileTime are the bundle folder's, and class ids are read from the CID text in COM byte order."""

import os
import unittest

from support.moduleinfo import CONTROLLER, MODULE_INFO, SYNTH, module_info
from support.windows import BINARY_FOLDER, WindowsScanTest

# The same class id gives uid="9fefa6cb" on Linux, where the text is read in plain byte order.
ACME_SYNTH = r'''
  <PLUGIN name="Acme Synth" format="VST3" category="Instrument|Synth" manufacturer="Acme Audio"
          version="2.1.0" file="{dir}\Example.vst3"
          uniqueId="1aabaf26" isInstrument="1" fileTime="{folder_time}" infoUpdateTime="{now}"
          numInputs="0" numOutputs="0" isShell="0" hasARAExtension="0"
          uid="c2657521"/>'''

# What loading finds in the binary that the bundles below carry.
BINARY_EFFECT = r'''
  <PLUGIN name="Fixture Effect" format="VST3" category="Fx" manufacturer="Fixture Audio"
          version="1.2.3" file="{dir}\Example.vst3\Contents\x86_64-win\Example.vst3"
          uniqueId="4442d754" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="99edfa10"/>'''


class ModuleInfoTest(WindowsScanTest):
    def assertDescribedFromFile(self, text, plugins=ACME_SYNTH, **layout):
        # The binaries abort the moment their code runs, so a report proves no code ran.
        bundle = self.module_bundle(text, binary="AbortsOnEntry", **layout)
        self.copy_binary("AbortsOnEntry", os.path.join(bundle, "Contents", BINARY_FOLDER, "Second.vst3"))
        self.assertReport([self.win + "\\" + layout.get("name", "Example.vst3").replace("/", "\\")], plugins)


class Described(ModuleInfoTest):
    def test_worked_example_no_code_runs(self):
        self.assertDescribedFromFile(MODULE_INFO)

    def test_second_location(self):
        self.assertDescribedFromFile(MODULE_INFO, location="Contents")

    def test_bundle_in_a_folder_named_check_mark(self):
        os.makedirs(self.path("\u2713"))
        self.assertDescribedFromFile(MODULE_INFO, ACME_SYNTH.replace(r"{dir}\Example.vst3", r"{dir}\&#10003;\Example.vst3"),
                                     name="\u2713/Example.vst3")

    def test_class_ids_from_the_cid_text_in_com_byte_order(self):
        # The first eight, then four and four characters are each read as one number and stored
        # little-endian, the rest in pairs; a field without a hex digit counts as 0.
        cases = [
            ("b9f9ade1cd9c4b6da57e61e3123535fd", 'uniqueId="1aabaf26"', 'uid="c2657521"'),
            ("ZZF9ADE1CD9C4B6DA57E61E3123535FD", 'uniqueId="f43a34a7"', 'uid="889a1755"'),
            ("B9F9ADE1ZZ9C4B6DA57E61E3123535FD", 'uniqueId="440faf26"', 'uid="6d59aab0"'),
            ("0123456789ABCDEF0123456789ABCDEF", 'uniqueId="e26ab0d0"', 'uid="6169a000"'),
            ("00000000000000000000000000000000", 'uniqueId="0"', 'uid="0"'),
        ]
        for cid, unique_id, uid in cases:
            with self.subTest(cid=cid):
                self.fresh_folder()
                self.assertDescribedFromFile(MODULE_INFO.replace("B9F9ADE1CD9C4B6DA57E61E3123535FD", cid),
                                             ACME_SYNTH.replace('uniqueId="1aabaf26"', unique_id)
                                                       .replace('uid="c2657521"', uid))

    def test_each_field_of_the_cid_is_read_as_sscanf_reads_it(self):
        # One class for each CID, in file order: the worked example's with one field replaced. Each
        # field is white space passed over, a sign, a 0x, then hex digits up to another character.
        cids = [
            ("1GF9ADE1CD9C4B6DA57E61E3123535FD", "f43aa906", "6a2bf534"),  # Data1 00000001
            (" -B9F9ADCD9C4B6DA57E61E3123535FD", "6a142974", "9a2b9f21"),  # Data1 FF460653
            ("0xF9ADE1CD9C4B6DA57E61E3123535FD", "73abaf26", "e8bc42e8"),  # Data1 00F9ADE1
            ("x1F9ADE1CD9C4B6DA57E61E3123535FD", "f43a34a7", "889a1755"),  # Data1 0
            ("B9F9ADE1f CD4B6DA57E61E3123535FD", "7c5eaf26", "e0c25b41"),  # Data2 000F
            ("B9F9ADE1-CD94B6DA57E61E3123535FD", "976af26", "9ccc85c"),    # Data2 F327
            ("B9F9ADE1+-CD4B6DA57E61E3123535FD", "440faf26", "6d59aab0"),  # Data2 0
            ("B9F9ADE1CD9C 4B6A57E61E3123535FD", "19a23a2f", "2eaceb1"),   # Data3 04B6
            ("B9F9ADE1CD9C-1 6A57E61E3123535FD", "1d518738", "c685e583"),  # Data3 FFFF
            ("B9F9ADE1CD9C0x4BA57E61E3123535FD", "1991a484", "e097e9b8"),  # Data3 004B
            ("B9F9ADE1CD9C4B6D-F7E61E3123535FD", "4eabaf26", "993ec755"),  # byte 8 F1
        ]
        classes = [SYNTH.replace("B9F9ADE1CD9C4B6DA57E61E3123535FD", cid) for cid, _, _ in cids]
        self.assertDescribedFromFile(module_info(classes=[*classes, CONTROLLER]), "".join(
            ACME_SYNTH.replace('uniqueId="1aabaf26"', f'uniqueId="{unique_id}"').replace('uid="c2657521"', f'uid="{uid}"')
            for _, unique_id, uid in cids))


class NotUsable(ModuleInfoTest):
    """A file that is unusable, or lists no audio class, leaves the bundle to be loaded: every .vst3
    entry under it, as when there is no file."""

    def test_binaries_are_loaded_instead(self):
        cases = {
            "not JSON5": "{ not usable",
            "schema fault": MODULE_INFO.replace('    "URL": "https://acme.example",\n', ""),
            "no audio class": MODULE_INFO.replace('"Category": "Audio Module Class"', '"Category": "Other Class"'),
            "CID of the wrong length": MODULE_INFO.replace("B9F9ADE1CD9C4B6DA57E61E3123535FD", "B9F9ADE1"),
        }
        for case, text in cases.items():
            with self.subTest(case):
                self.fresh_folder()
                self.module_bundle(text, binary="Effect")
                self.assertReport([self.win + "\\Example.vst3"], BINARY_EFFECT)


if __name__ == "__main__":
    unittest.main()
