# SPDX-License-Identifier: GPL-3.0-or-later
"""Which argument names the plug-in, and the screening before any format is asked."""

import os
import unittest

from support.scanner import NO_PATH, UNSUPPORTED, ScanTest, missing


class Selection(ScanTest):
    def test_argument_table(self):
        effect = self.bundle("Effect")
        absent = os.path.join(self.dir, "Absent.vst3")
        os.makedirs(os.path.join(self.dir, "Folder"))
        with open(os.path.join(self.dir, "notes.txt"), "w") as f:
            f.write("text\n")

        # (arguments, expected output, status); None as output stands for Effect's report.
        cases = [
            ([], NO_PATH, 1),
            (["-v", "--scan", "-"], NO_PATH, 1),
            (["", "   ", "\t\n\r\v\f"], NO_PATH, 1),
            (['"-x"'], NO_PATH, 1),
            (['"'], NO_PATH, 1),
            (["''"], NO_PATH, 1),
            (["-v", '"' + effect + '"', absent], None, 0),
            (["'" + effect + '"'], None, 0),
            (["  " + effect + "\t"], None, 0),
            ([absent, effect], missing(absent), 1),
            (['"' + absent + '"'], missing(absent), 1),
            (["'  " + absent + "  '"], missing(absent), 1),
            # A quote after leading white space stays, so the path is not absolute and has no .vst3 end.
            ([' "' + absent + '"'], UNSUPPORTED, 2),
            # An argument that starts without a quote keeps the quote it ends with.
            ([effect + '"'], missing(effect + '"'), 1),
            (["~/vst3scan-surely-absent.vst3"], missing("~/vst3scan-surely-absent.vst3"), 1),
            (["Absent.vst3"], UNSUPPORTED, 2),
            (["relative/Absent.vst3"], UNSUPPORTED, 2),
            (["plugin-identifier"], UNSUPPORTED, 2),
            ([os.path.join(self.dir, "Folder")], UNSUPPORTED, 2),
            ([os.path.join(self.dir, "notes.txt")], UNSUPPORTED, 2),
            (["notes.txt"], UNSUPPORTED, 2),
            # The path is taken as written: a trailing slash is no .vst3 extension.
            ([effect + "/"], UNSUPPORTED, 2),
            # UTF-8 is read as UTF-8 and echoed as its own bytes.
            ([os.path.join(self.dir, "caf\u00e9", "Z\u00e4m.vst3")],
             missing(os.path.join(self.dir, "caf\u00e9", "Z\u00e4m.vst3")), 1),
        ]
        for arguments, stdout, status in cases:
            with self.subTest(arguments=arguments):
                result = self.scan(arguments, cwd=self.dir)
                self.assertEqual(result.status, status)
                if stdout is None:
                    self.assertTrue(result.stdout.startswith(b'<?xml version="1.0" encoding="UTF-8"?>\r\n'))
                    self.assertIn(b' file="' + effect.encode() + b'" ', result.stdout)
                else:
                    self.assertEqual(result.stdout, stdout)

    def test_a_byte_that_is_not_utf8_is_one_character(self):
        # The lone byte 0xE9 becomes U+00E9, whose UTF-8 form names another path than the one on disk.
        raw = os.fsencode(self.dir) + b"/caf\xe9"
        os.makedirs(raw)
        self.assertOutput([raw + b"/X.vst3"], missing(self.dir + "/caf\u00e9/X.vst3"), 1)
        self.assertOutput([b"caf\xe9/X.vst3"], UNSUPPORTED, 2, cwd=self.dir)

    def test_bytes_that_are_not_well_formed_utf8_are_one_character_each(self):
        # An overlong "/", a surrogate, a code point past U+10FFFF, a lead byte without its
        # continuation bytes: each byte stands for the character of its value, echoed as UTF-8.
        for raw, characters in [(b"\xc0\xaf", "\u00c0\u00af"), (b"\xed\xa0\x80", "\u00ed\u00a0\u0080"),
                                (b"\xf4\x90\x80\x80", "\u00f4\u0090\u0080\u0080"), (b"\xe2\x82", "\u00e2\u0082")]:
            with self.subTest(raw=raw):
                self.assertOutput([os.fsencode(self.dir) + b"/" + raw + b".vst3"],
                                  missing(self.dir + "/" + characters + ".vst3"), 1)

    def test_message_echoes_control_characters_as_they_are(self):
        for name in ["new\nline.vst3", "a\ttab.vst3"]:
            with self.subTest(name=name):
                path = os.path.join(self.dir, name)
                self.assertOutput([path], missing(path), 1)


if __name__ == "__main__":
    unittest.main()
