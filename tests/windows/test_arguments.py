# SPDX-License-Identifier: GPL-3.0-or-later
"""Which argument names the plug-in, and the screening before any format is asked, on Windows."""

import os
import unittest

from support.windows import NO_PATH, UNSUPPORTED, WindowsScanTest, missing


class Selection(WindowsScanTest):
    def test_argument_table(self):
        self.single("Effect")
        effect = self.win + "\\Effect.vst3"
        absent = self.win + "\\Absent.vst3"
        os.makedirs(self.path("Folder"))
        os.makedirs(self.path("Bundle.vst3"))
        self.write(self.path("notes.txt"), "text\n")

        # (arguments, expected output, status); None as output stands for Effect's report.
        cases = [
            ([], NO_PATH, 1),
            (["-v", "--scan", "-"], NO_PATH, 1),
            (["", "   ", "\t"], NO_PATH, 1),
            (['"-x"'], NO_PATH, 1),
            (['"'], NO_PATH, 1),
            (["-v", '"' + effect + '"', absent], None, 0),
            (["'" + effect + '"'], None, 0),
            (["  " + effect + "\t"], None, 0),
            ([absent, effect], missing(absent), 1),
            (["'  " + absent + "  '"], missing(absent), 1),
            # A quote after leading white space stays, so the path is not absolute and has no .vst3 end.
            ([' "' + absent + '"'], UNSUPPORTED, 2),
            # Absolute on Windows: a leading backslash (the current drive's root) or a colon second.
            (["\\vst3scan-surely-absent.vst3"], missing("\\vst3scan-surely-absent.vst3"), 1),
            (["Q:Absent.vst3"], missing("Q:Absent.vst3"), 1),
            (["Z:/vst3scan/surely/absent.vst3"], missing("Z:/vst3scan/surely/absent.vst3"), 1),
            # A Linux-style path is not absolute here, and names nothing.
            ([self.dir + "/Absent.vst3"], UNSUPPORTED, 2),
            (["Absent.vst3"], UNSUPPORTED, 2),
            (["relative\\Absent.vst3"], UNSUPPORTED, 2),
            (["plugin-identifier"], UNSUPPORTED, 2),
            ([self.win + "\\Folder"], UNSUPPORTED, 2),
            ([self.win + "\\notes.txt"], UNSUPPORTED, 2),
            (["notes.txt"], UNSUPPORTED, 2),
            # The path is taken as written: a trailing backslash is no .vst3 extension.
            ([effect + "\\"], UNSUPPORTED, 2),
            ([self.win + "\\Bundle.vst3\\"], UNSUPPORTED, 2),
            # The wide command line: a character outside every ANSI code page reaches the scanner, and
            # the message carries it as UTF-8.
            ([self.win + "\\\u2713\\Absent.vst3"], missing(self.win + "\\\u2713\\Absent.vst3"), 1),
        ]
        for arguments, stdout, status in cases:
            with self.subTest(arguments=arguments):
                result = self.scan(arguments, cwd=self.dir)
                self.assertEqual(result.status, status, result.describe())
                if stdout is None:
                    self.assertTrue(result.stdout.startswith(b'<?xml version="1.0" encoding="UTF-8"?>\r\r\n'))
                    self.assertIn(b' file="' + effect.encode() + b'"', result.stdout)
                else:
                    self.assertEqual(result.stdout, stdout)


if __name__ == "__main__":
    unittest.main()
