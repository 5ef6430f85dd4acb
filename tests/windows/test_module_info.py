# SPDX-License-Identifier: GPL-3.0-or-later
"""Bundles described from their module-information file on Windows: no code is loaded, file and
fileTime are the bundle folder's, and class ids are read from the CID text in COM byte order."""

import os
import unittest

from support.moduleinfo import MODULE_INFO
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
        # The first eight, then four and four characters are stored little-endian; a pair that is
        # not hex counts as 0, wherever it stands.
        cases = [
            ("b9f9ade1cd9c4b6da57e61e3123535fd", 'uniqueId="1aabaf26"', 'uid="c2657521"'),
            ("ZZF9ADE1CD9C4B6DA57E61E3123535FD", 'uniqueId="73abaf26"', 'uid="e8bc42e8"'),
            ("B9F9ADE1ZZ9C4B6DA57E61E3123535FD", 'uniqueId="8dabaf26"', 'uid="6bf51194"'),
            ("0123456789ABCDEF0123456789ABCDEF", 'uniqueId="e26ab0d0"', 'uid="6169a000"'),
            ("00000000000000000000000000000000", 'uniqueId="0"', 'uid="0"'),
        ]
        for cid, unique_id, uid in cases:
            with self.subTest(cid=cid):
                self.fresh_folder()
                self.assertDescribedFromFile(MODULE_INFO.replace("B9F9ADE1CD9C4B6DA57E61E3123535FD", cid),
                                             ACME_SYNTH.replace('uniqueId="1aabaf26"', unique_id)
                                                       .replace('uid="c2657521"', uid))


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
