# SPDX-License-Identifier: GPL-3.0-or-later
"""Bundles described from their module-information file, without their code being loaded."""

import unittest

from support.moduleinfo import COMPATIBILITY, CONTROLLER, FACTORY_INFO, HEAD, MODULE_INFO, SYNTH, module_info
from support.scanner import LOAD_FAILED, ScanTest

ACME_SYNTH = '''
  <PLUGIN name="Acme Synth" format="VST3" category="Instrument|Synth" manufacturer="Acme Audio"
          version="2.1.0" file="{dir}/Example.vst3" uniqueId="1aabaf26"
          isInstrument="1" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="0" numOutputs="0" isShell="0" hasARAExtension="0"
          uid="9fefa6cb"/>'''

# What the fallback finds in the binary that the bundles below carry.
BINARY_EFFECT = '''
  <PLUGIN name="Fixture Effect" format="VST3" category="Fx" manufacturer="Fixture Audio"
          version="1.2.3" file="{dir}/Example.vst3" uniqueId="e26ab0d0"
          isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"
          uid="99edfa10"/>'''


class ModuleInfoTest(ScanTest):
    def assertDescribedFromFile(self, text, plugins=ACME_SYNTH):
        # The binary aborts the moment its code runs, so a report proves the code never ran.
        self.assertReport([self.module_bundle(text, binary="AbortsOnEntry")], plugins)

    def assertFallsBackToBinary(self, text):
        self.assertReport([self.module_bundle(text, binary="Effect")], BINARY_EFFECT)


class Described(ModuleInfoTest):
    def test_worked_example_without_a_binary(self):
        self.assertReport([self.module_bundle(MODULE_INFO)], ACME_SYNTH)

    def test_code_of_a_described_bundle_never_runs(self):
        self.assertDescribedFromFile(MODULE_INFO)

    def test_second_location(self):
        self.assertReport([self.module_bundle(MODULE_INFO, location="Contents")], ACME_SYNTH)

    def test_second_location_when_the_first_is_unusable(self):
        self.module_bundle(MODULE_INFO, location="Contents", binary="AbortsOnEntry")
        self.assertReport([self.module_bundle("{ not usable", location="Contents/Resources")], ACME_SYNTH)

    def test_first_location_wins(self):
        self.module_bundle(MODULE_INFO.replace("Acme Synth", "Second"), location="Contents", binary="AbortsOnEntry")
        self.assertReport([self.module_bundle(MODULE_INFO.replace("Acme Synth", "First"))],
                          ACME_SYNTH.replace("Acme Synth", "First"))

    def test_every_audio_class_in_file_order_without_de_duplication(self):
        twin = SYNTH.replace("B9F9ADE1CD9C4B6DA57E61E3123535FD", "0123456789ABCDEF0123456789ABCDEF")
        self.assertDescribedFromFile(module_info(classes=[CONTROLLER, SYNTH, twin]), ACME_SYNTH + '''
  <PLUGIN name="Acme Synth" format="VST3" category="Instrument|Synth" manufacturer="Acme Audio"
          version="2.1.0" file="{dir}/Example.vst3" uniqueId="e26ab0d0"
          isInstrument="1" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="0" numOutputs="0" isShell="0" hasARAExtension="0"
          uid="99edfa10"/>''')

    def test_strings_verbatim_factory_vendor_always_and_sub_categories_joined(self):
        odd = (SYNTH.replace('"Acme Synth"', '"  Spaced\\tName "')
                    .replace('"Version": "2.1.0"', '"Version": " 1.0 "')
                    .replace('"Instrument",\n        "Synth",', '"Fx", "", "instrument", " Instrument"'))
        self.assertDescribedFromFile(module_info(classes=[odd], factory=FACTORY_INFO.replace('"Acme Audio"', '""')), '''
  <PLUGIN name="  Spaced&#9;Name " format="VST3" category="Fx||instrument| Instrument"
          manufacturer="" version=" 1.0 " file="{dir}/Example.vst3"
          uniqueId="1aabaf26" isInstrument="0" fileTime="{time}" infoUpdateTime="{now}"
          numInputs="0" numOutputs="0" isShell="0" hasARAExtension="0"
          uid="9fefa6cb"/>''')

    def test_other_keys_inside_factory_info_are_ignored(self):
        extra = FACTORY_INFO.replace('    "Flags"', '    "Extra": { "Deeper": [1, "two", null] },\n    "Flags"')
        self.assertDescribedFromFile(module_info(factory=extra))

    def test_no_sub_categories_gives_an_empty_category(self):
        plain = SYNTH.replace('      "Sub Categories": [\n        "Instrument",\n        "Synth",\n      ],\n', "")
        self.assertDescribedFromFile(module_info(classes=[plain]), ACME_SYNTH
                                     .replace('category="Instrument|Synth"', 'category=""')
                                     .replace('isInstrument="1"', 'isInstrument="0"'))

    def test_class_ids_from_the_cid_text(self):
        def synth(cid):
            return SYNTH.replace("B9F9ADE1CD9C4B6DA57E61E3123535FD", cid)

        # A pair without a hex digit counts as 0; lower case is hex; all zeros is kept; a CID that is
        # not 32 characters long leaves its class out.
        cases = [
            ("b9f9ade1cd9c4b6da57e61e3123535fd", 'uniqueId="1aabaf26"', 'uid="9fefa6cb"'),
            ("ZZF9ADE1CD9C4B6DA57E61E3123535FD", 'uniqueId="73abaf26"', 'uid="2f642fa4"'),
            ("00000000000000000000000000000000", 'uniqueId="0"', 'uid="0"'),
        ]
        for cid, unique_id, uid in cases:
            with self.subTest(cid=cid):
                self.fresh_folder()
                self.assertDescribedFromFile(module_info(classes=[synth(cid), synth("B9F9ADE1CD9C4B6DA57E61E3123535F"),
                                                                  synth("B9F9ADE1CD9C4B6DA57E61E3123535FD0")]),
                                             ACME_SYNTH.replace('uniqueId="1aabaf26"', unique_id).replace('uid="9fefa6cb"', uid))

    def test_each_pair_of_the_cid_is_read_as_sscanf_reads_it(self):
        # One class for each spelling of the eighth pair ("6D" in the worked example's CID), in file
        # order; the byte read is white space passed over, a sign, then hex digits up to another
        # character.
        spellings = [
            ("1G", "1aaa19ba", "1310d25f"),  # 01
            (" 1", "1aaa19ba", "1310d25f"),  # 01
            ("f ", "1aaa4e48", "2ecee46d"),  # 0F
            ("-1", "1aadd338", "ea87f45d"),  # FF
            ("+f", "1aaa4e48", "2ecee46d"),  # 0F
            ("-F", "1aad9eaa", "cec9e24f"),  # F1
            ("1-", "1aaa19ba", "1310d25f"),  # 01
            ("0x", "1aaa15f9", "7ecc635e"),  # 00
            ("x1", "1aaa15f9", "7ecc635e"),  # 00
            ("+-", "1aaa15f9", "7ecc635e"),  # 00
            (" -", "1aaa15f9", "7ecc635e"),  # 00
        ]
        classes = [SYNTH.replace("B9F9ADE1CD9C4B6DA57E61E3123535FD", "B9F9ADE1CD9C4B" + pair + "A57E61E3123535FD")
                   for pair, _, _ in spellings]
        self.assertDescribedFromFile(module_info(classes=classes), "".join(
            ACME_SYNTH.replace('uniqueId="1aabaf26"', f'uniqueId="{unique_id}"').replace('uid="9fefa6cb"', f'uid="{uid}"')
            for _, unique_id, uid in spellings))

    def test_dialect(self):
        cases = {
            "plain JSON": MODULE_INFO.replace(",\n    },", "\n    },").replace(",\n  ],", "\n  ],")
                                     .replace(",\n      ],", "\n      ],").replace(",\n        },", "\n        },")
                                     .replace(",\n}", "\n}"),
            "line comment": "// written by hand\n" + MODULE_INFO.replace('"Version": "2.1.0",\n', '"Version": "2.1.0", // ok\n', 1),
            "block comment": MODULE_INFO.replace('  "Classes"', '  /* the classes\n  */ "Classes"') + "/* end */\n",
            "unquoted keys": MODULE_INFO.replace('"Name": "Example"', "Name: 'Example'").replace('"Flags"', "Flags"),
            "single-quoted strings": MODULE_INFO.replace('"Acme Synth"', "'Acme Synth'").replace('"Synth",', "'Synth',"),
            "escapes": MODULE_INFO.replace('"Acme Synth"', '"\\u0041cme\\u0020Synth"'),
            "no white space": "".join(line.strip() for line in MODULE_INFO.splitlines()).replace('"Acme Synth"', '"Acme Synth"'),
        }
        for case, text in cases.items():
            with self.subTest(case):
                self.fresh_folder()
                self.assertDescribedFromFile(text)


class NotUsable(ModuleInfoTest):
    """A file that breaks a rule is unusable as a whole: the bundle's binary is loaded instead."""

    def test_dialect_faults(self):
        cases = {
            "byte-order mark": b"\xef\xbb\xbf" + MODULE_INFO.encode(),
            "text after the root": MODULE_INFO + "{}\n",
            "missing comma": MODULE_INFO.replace('"Name": "Example",', '"Name": "Example"'),
            "equals for colon": MODULE_INFO.replace('"Name": "Example"', '"Name" = "Example"'),
            "raw tab in a string": MODULE_INFO.replace('"Acme Synth"', '"Acme\tSynth"'),
            "raw NUL in a string": MODULE_INFO.replace('"Acme Synth"', '"Acme\0Synth"'),
            "unterminated comment": MODULE_INFO + "/* never closed\n",
            "unterminated string": MODULE_INFO.replace('"Acme Synth",', '"Acme Synth,'),
            "empty file": "",
        }
        for case, text in cases.items():
            with self.subTest(case):
                self.fresh_folder()
                self.assertFallsBackToBinary(text)

    def test_schema_faults(self):
        no_name = SYNTH.replace('      "Name": "Acme Synth",\n', "")
        cases = {
            "top level missing Name": module_info(head='  "Version": "2.1.0",\n'),
            "top level missing Classes": "{\n" + HEAD + FACTORY_INFO + "}\n",
            "top level missing Factory Info": module_info(factory=""),
            "unknown top-level key": module_info(head=HEAD + '  "Extra": 1,\n'),
            "repeated top-level key": module_info(head=HEAD + '  "Name": "Again",\n'),
            "Factory Info missing URL": module_info(factory=FACTORY_INFO.replace('    "URL": "https://acme.example",\n', "")),
            "unknown flag": module_info(factory=FACTORY_INFO.replace('"Unicode": true', '"Unicode": true, "Other": true')),
            "flag that is not a boolean": module_info(factory=FACTORY_INFO.replace('"Unicode": true', '"Unicode": 1')),
            "vendor that is not a string": module_info(factory=FACTORY_INFO.replace('"Acme Audio"', "7")),
            "class missing Name": module_info(classes=[no_name]),
            "class with unknown key": module_info(classes=[SYNTH.replace('"Class Flags"', '"Colour": "red",\n      "Class Flags"')]),
            "null string": module_info(classes=[SYNTH.replace('"Acme Class Vendor"', "null")]),
            "Class Flags out of range": module_info(classes=[SYNTH.replace('"Class Flags": 1', '"Class Flags": 4294967296')]),
            "Cardinality out of range": module_info(classes=[SYNTH.replace("2147483647", "2147483648")]),
            "Class Flags with a plus": module_info(classes=[SYNTH.replace('"Class Flags": 1', '"Class Flags": +0')]),
            "sub-category that is not a string": module_info(classes=[SYNTH.replace('"Synth",', "1,")]),
            "snapshot with unknown key": module_info(classes=[SYNTH.replace('"Scale Factor": 1,', '"Scale Factor": 1, "Size": 2,')]),
            "compatibility entry with empty Old": module_info(compatibility=COMPATIBILITY.replace(
                '"Old": [\n        "0123456789ABCDEF0123456789ABCDEF",\n      ]', '"Old": []')),
            "compatibility entry with empty New": module_info(compatibility=COMPATIBILITY.replace(
                '"New": "B9F9ADE1CD9C4B6DA57E61E3123535FD"', '"New": ""')),
            "Classes not an array": module_info(classes=[]).replace('"Classes": [\n  ]', '"Classes": {}'),
            "root not an object": "[]\n",
        }
        for case, text in cases.items():
            with self.subTest(case):
                self.fresh_folder()
                self.assertFallsBackToBinary(text)

    def test_usable_but_without_an_audio_class(self):
        cases = {
            "only a controller class": module_info(classes=[CONTROLLER]),
            "no classes": module_info(classes=[]),
            "only a CID of the wrong length": module_info(classes=[SYNTH.replace("B9F9ADE1CD9C4B6DA57E61E3123535FD", "B9F9")]),
        }
        for case, text in cases.items():
            with self.subTest(case):
                self.fresh_folder()
                self.assertFallsBackToBinary(text)

    def test_unusable_file_and_no_binary(self):
        self.assertOutput([self.module_bundle("{}")], LOAD_FAILED, 0)


if __name__ == "__main__":
    unittest.main()
