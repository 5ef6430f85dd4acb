# SPDX-License-Identifier: GPL-3.0-or-later
"""The command line (usage errors, --help, --version, defaults) and every exit status, with files that
cannot be written."""

import os
import re
import resource
import signal
import unittest

from harness import FolderTest
from support.outputs import files_of, parse_list

MANUAL_PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "doc", "vst3scan-folders.1")

USAGE = ("Usage: vst3scan-folders [OPTION]... [FOLDER|MODULE]...\n"
         "Try 'vst3scan-folders --help' for more information.\n")


class UsageErrors(FolderTest):
    CASES = [
        (["--bogus"], "unknown option '--bogus'"),
        (["--bogus=3"], "unknown option '--bogus'"),
        (["-x"], "unknown option '-x'"),
        (["-qx"], "unknown option '-x'"),
        (["--rescan", "-xq"], "unknown option '-x'"),
        (["--quiet", "-qxq"], "unknown option '-x'"),
        (["--re"], "unknown option '--re'"),                    # --retry or --rescan
        (["--retry=1"], "option '--retry' takes no value"),
        (["--quiet=yes"], "option '--quiet' takes no value"),
        (["--help=x"], "option '--help' takes no value"),
        (["-j", "0"], "invalid number of jobs '0' (a whole number from 1 to 1024)"),
        (["-j", "1025"], "invalid number of jobs '1025' (a whole number from 1 to 1024)"),
        (["-j", "abc"], "invalid number of jobs 'abc' (a whole number from 1 to 1024)"),
        (["-j", "-1"], "invalid number of jobs '-1' (a whole number from 1 to 1024)"),
        (["-j+1"], "invalid number of jobs '+1' (a whole number from 1 to 1024)"),
        (["-j", " 2"], "invalid number of jobs ' 2' (a whole number from 1 to 1024)"),
        (["-j", "1e3"], "invalid number of jobs '1e3' (a whole number from 1 to 1024)"),
        (["--jobs=0"], "invalid number of jobs '0' (a whole number from 1 to 1024)"),
        (["--jobs="], "invalid number of jobs '' (a whole number from 1 to 1024)"),
        (["-t", "-1"], "invalid time limit '-1' (whole seconds from 0 to 86400)"),
        (["-t", "86401"], "invalid time limit '86401' (whole seconds from 0 to 86400)"),
        (["--timeout=1.5"], "invalid time limit '1.5' (whole seconds from 0 to 86400)"),
        (["--timeout", "ten"], "invalid time limit 'ten' (whole seconds from 0 to 86400)"),
        (["-t", "99999999999"], "invalid time limit '99999999999' (whole seconds from 0 to 86400)"),
        (["-j"], "option '-j' needs a value"),
        (["-qj"], "option '-j' needs a value"),
        (["--jobs"], "option '--jobs' needs a value"),
        (["-t"], "option '-t' needs a value"),
        (["--timeout"], "option '--timeout' needs a value"),
        (["-o"], "option '-o' needs a value"),
        (["--output"], "option '--output' needs a value"),
        (["--cache"], "option '--cache' needs a value"),
        (["--scanner"], "option '--scanner' needs a value"),
        (["-o", ""], "no file name for the list ('-' is standard output)"),
        (["--output="], "no file name for the list ('-' is standard output)"),
        (["--failed=1"], "option '--failed' takes no value"),
        (["--format", "xml"], "invalid format 'xml' (list or json)"),
        (["--format=JSON"], "invalid format 'JSON' (list or json)"),
        (["--format"], "option '--format' needs a value"),
        (["--progress", "bar"], "invalid progress 'bar' (text or json)"),
        (["--progress"], "option '--progress' needs a value"),
    ]

    def test_each_bad_option_or_value_gives_one_line_naming_it_then_the_usage(self):
        self.bundle("Effect")
        for args, message in self.CASES:
            with self.subTest(args=args):
                result = self.run_folders([self.tree, *args], cache=True)
                self.assertEqual((result.stdout, result.stderr.decode(), result.status),
                                 (b"", f"vst3scan-folders: {message}\n" + USAGE, 1))
                self.assertEqual(os.listdir(self.dir), ["plugins"])

    def test_the_edges_of_the_ranges_are_accepted(self):
        self.bundle("Effect")
        for args in [["-j", "1"], ["-j", "1024"], ["--jobs=08"], ["-t", "0"], ["-t", "86400"], ["--timeout=5"], ["-j8"]]:
            with self.subTest(args=args):
                result = self.run_folders(["-q", *args, self.tree])
                self.assertEqual((result.status, result.stderr), (0, b""))


class HelpAndVersion(FolderTest):
    def test_help(self):
        result = self.run_folders(["--help"], scanner=None, cache=False)
        self.assertEqual((result.status, result.stderr), (0, b""))
        text = result.stdout.decode()
        self.assertTrue(text.startswith("Usage: vst3scan-folders [OPTION]... [FOLDER|MODULE]...\n"))
        for option in ["-o, --output FILE", "--cache FILE", "--scanner PATH", "-j, --jobs N", "-t, --timeout SECONDS",
                       "--retry", "--rescan", "--failed", "--format FORMAT", "--progress FORMAT", "-q, --quiet",
                       "-h, --help", "-V, --version"]:
            self.assertIn("  " + option, text)
        self.assertIn(f"(default: {self.dir}/xdg/vst3scan/folders-cache.xml)", text)
        self.assertEqual(re.findall(r"^  (\d+(?:, \d+)*)  ", text, re.M), ["0", "1", "2", "3", "129, 130, 143"])

        # --help ends the reading of the command line: what follows it is not looked at.
        self.assertEqual(self.run_folders(["--help", "--bogus"], scanner=None, cache=False).stdout, result.stdout)
        self.assertEqual(self.run_folders(["-h"], scanner=None, cache=False).stdout, result.stdout)
        self.assertEqual(self.run_folders(["-qh"], scanner=None, cache=False).stdout, result.stdout)

    def test_help_lists_the_options_and_exit_statuses_of_the_manual_page(self):
        """The manual page is the reference: --help names the same options, long and short, and statuses."""
        with open(MANUAL_PAGE, encoding="utf-8") as f:
            page = f.read()
        sections = dict(re.findall(r'^\.SH "?([A-Z ]+?)"?\n(.*?)(?=^\.SH |\Z)', page, re.M | re.S))
        page_options = re.findall(r"^\.B[IR]? (.*)$", sections["OPTIONS"], re.M)
        page_long = {name for line in page_options for name in re.findall(r"\\-\\-([a-z]+)", line)}
        page_short = {name for line in page_options for name in re.findall(r"(?<![\\-])\\-([a-zA-Z])\b", line)}
        page_statuses = {int(n) for line in re.findall(r"^\.BR? (.*)$", sections["EXIT STATUS"], re.M)
                         for n in re.findall(r"\b(\d+)\b", line)}

        text = self.run_folders(["--help"], scanner=None, cache=False).stdout.decode()
        options, statuses = text.split("\nExit status:\n")
        help_lines = [line for line in options.splitlines() if re.match(r"^  +-", line)]
        self.assertEqual({n for line in help_lines for n in re.findall(r"--([a-z]+)", line)}, page_long)
        self.assertEqual({n for line in help_lines for n in re.findall(r"^  -([a-zA-Z]),", line)}, page_short)
        self.assertEqual({int(n) for line in re.findall(r"^  (\d+(?:, \d+)*)  ", statuses, re.M)
                          for n in line.split(", ")}, page_statuses)
        self.assertTrue(page_long and page_short and page_statuses)

    def test_version(self):
        for args in [["--version"], ["--version", "-j", "0"], ["-V"], ["-qV", "--bogus"]]:
            result = self.run_folders(args, scanner=None, cache=False)
            self.assertEqual((result.status, result.stderr), (0, b""))
            self.assertRegex(result.stdout.decode(), r"^vst3scan-folders \d+\.\d+\.\d+\n$")

    def test_the_default_cache_is_in_the_xdg_cache_folder_else_in_home(self):
        result = self.run_folders(["-q", self.tree], cache=False)
        self.assertEqual(result.status, 0)
        self.assertTrue(os.path.isfile(os.path.join(self.dir, "xdg", "vst3scan", "folders-cache.xml")))

        self.env.update(XDG_CACHE_HOME="relative/is/ignored", HOME=os.path.join(self.dir, "home"))
        result = self.run_folders(["-q", self.tree], cache=False, cwd=self.dir)
        self.assertEqual(result.status, 0)
        self.assertTrue(os.path.isfile(os.path.join(self.dir, "home", ".cache", "vst3scan", "folders-cache.xml")))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "relative")))


class RelativePaths(FolderTest):
    def test_output_cache_scanner_and_folders_are_taken_from_the_current_folder(self):
        effect = self.bundle("Effect")
        self.stand_in_copy("scanner.py")
        result = self.run_folders(["--cache", "state/cache.xml", "--scanner", "scanner.py", "-o", "out/../list.xml", "plugins"],
                                  scanner=None, cache=False, cwd=self.dir)
        self.assertEqual(result.status, 0, result.stderr)
        self.assertEqual(result.lines, [
            f"ok: {effect} (D)",
            "vst3scan-folders: 1 module found: 0 from the cache, 1 scanned; 1 plug-in listed",
            f"vst3scan-folders: list written to {self.list}"])
        self.assertEqual(self.calls(), [effect])
        self.assertTrue(os.path.isfile(os.path.join(self.dir, "state", "cache.xml")))
        self.assertEqual(files_of(parse_list(self.read(self.list))[0]), [effect])


class ExitStatus(FolderTest):
    def test_0_when_no_module_failed_and_2_when_one_did_now_or_before(self):
        self.bundle("Effect")
        self.assertEqual(self.run_folders(["-q", "-o", self.list, self.tree]).status, 0)
        crash = self.bundle("CrashesOnEntry", name="Crash.vst3")
        self.assertEqual(self.run_folders(["-q", "-o", self.list, self.tree]).status, 2)
        self.assertEqual(self.run_folders(["-q", "-o", self.list, self.tree]).status, 2)
        os.rename(crash, os.path.join(self.dir, "Crash.vst3"))
        self.assertEqual(self.run_folders(["-q", "-o", self.list, self.tree]).status, 0)

    def test_3_when_the_list_cannot_be_written_to_a_file_and_before_any_module_is_scanned(self):
        self.stand_in_bundle("ok")
        a_file = os.path.join(self.dir, "a-file")
        self.write(a_file, b"a regular file\n")
        target = os.path.join(a_file, "list.xml")
        result = self.stand_in(["-o", target, self.tree])
        self.assertEqual((result.status, result.stdout), (3, b""))
        self.assertEqual(result.lines, [
            f"vst3scan-folders: cannot write the list to {target}: cannot create a file in {a_file}: Not a directory"])
        self.assertEqual(self.read(a_file), b"a regular file\n")
        self.assertEqual(self.calls(), [])

    def test_3_when_standard_output_cannot_take_the_list(self):
        self.bundle("Effect")
        with open("/dev/full", "wb") as full:
            result = self.run_folders([self.tree], stdout=full)
        self.assertEqual(result.status, 3)
        self.assertEqual(result.lines[-1], "vst3scan-folders: cannot write the list to standard output: No space left on device")

    def no_bigger_files_than(self, size):
        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)   # a write past the limit fails instead
            resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
        return limit

    def test_3_when_neither_list_nor_cache_can_be_written_and_both_old_files_are_left_as_they_were(self):
        self.bundle("Effect")
        self.assertEqual(self.run_folders(["-o", self.list, self.tree]).status, 0)
        old_list, old_cache = self.read(self.list), self.read(self.cache)
        self.bundle("Instrument")

        result = self.run_folders(["-o", self.list, self.tree], preexec_fn=self.no_bigger_files_than(200))
        self.assertEqual((result.status, result.stdout), (3, b""), result.stderr)
        self.assertEqual(result.lines[-3:], [
            "vst3scan-folders: 2 modules found: 1 from the cache, 1 scanned; 2 plug-ins listed",
            f"vst3scan-folders: cannot write the cache {self.cache}: File too large",
            f"vst3scan-folders: cannot write the list to {self.list}: File too large"])
        self.assertEqual((self.read(self.list), self.read(self.cache)), (old_list, old_cache))
        self.assertEqual(sorted(os.listdir(self.dir)), ["cache.xml", "cache.xml.lock", "list.xml", "plugins"])

    def test_3_when_the_cache_cannot_be_written_though_the_list_was(self):
        self.bundle("Effect")
        self.assertEqual(self.run_folders(["-q", self.tree]).status, 0)
        old_cache = self.read(self.cache)
        self.bundle("Instrument")

        result = self.run_folders([self.tree], preexec_fn=self.no_bigger_files_than(200))
        self.assertEqual(result.status, 3, result.stderr)
        self.assertEqual(len(parse_list(result.stdout)[0]), 2)
        self.assertEqual(result.lines[-2:], [
            f"vst3scan-folders: cannot write the cache {self.cache}: File too large",
            "vst3scan-folders: list written to standard output"])
        self.assertEqual(self.read(self.cache), old_cache)

    def test_1_when_the_cache_cannot_even_be_locked(self):
        a_file = os.path.join(self.dir, "a-file")
        self.write(a_file, b"a regular file\n")
        cache = os.path.join(a_file, "cache.xml")
        result = self.run_folders(["--cache", cache, "-o", self.list, self.tree], cache=False)
        self.assertEqual((result.status, result.stdout), (1, b""))
        self.assertEqual(result.stderr.decode(),
                         f"vst3scan-folders: cannot create the folder {a_file} for the cache: {a_file} is not a folder\n")
        self.assertFalse(os.path.exists(self.list))


if __name__ == "__main__":
    unittest.main()
