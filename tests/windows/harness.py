"""Runs the Windows scanner under Wine on fixture modules laid out in a fresh folder for each test."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

SCANNER = os.environ["VST3SCAN"]
FIXTURES = os.environ["VST3SCAN_FIXTURES"]
WINE = os.environ["VST3SCAN_WINE"]
BINARY_FOLDER = "x86_64-win"

# Module binaries laid out by a test get this modification time: 2024-01-02 03:04:05.678 UTC, and bundle
# folders this one: 2023-05-06 07:08:09.012 UTC. Windows keeps the milliseconds.
FIXTURE_TIME_NS = 1704164645678 * 1000000
FIXTURE_TIME_HEX = "18cc820db2e"
FOLDER_TIME_NS = 1683356889012 * 1000000
FOLDER_TIME_HEX = "187efe3afb4"

# Standard output is in text mode: each LF the scanner writes arrives as CR LF.
NO_PATH = b"ERROR: No valid plugin path or identifier provided.\r\n"
UNSUPPORTED = b"ERROR: Unsupported format or architecture mismatch.\r\n"
LOAD_FAILED = b"ERROR: Failed to load (Dependencies missing, license issue, or broken binary).\r\n"


def missing(path):
    return b"ERROR: Plugin file does not exist: " + path.encode() + b"\r\n"


def windows_path(path):
    """The name under which Wine's drive Z: (the Linux root) shows this Linux path."""
    return "Z:" + path.replace("/", "\\")


def report(plugins):
    """The report text around the given PLUGIN lines, written with LF: JUCE writes CR LF, whose LF
    arrives as CR LF, so each line ends in CR CR LF; the scanner's own LF after the document arrives
    as CR LF."""
    text = '<?xml version="1.0" encoding="UTF-8"?>\n\n<SCAN_RESULT>\n' + plugins.strip("\n") + "\n</SCAN_RESULT>\n"
    return text.replace("\n", "\r\r\n").encode() + b"\r\n"


class Result:
    def __init__(self, stdout, stderr, status, started_ms, ended_ms):
        self.stdout, self.stderr, self.status = stdout, stderr, status
        self.started_ms, self.ended_ms = started_ms, ended_ms


def run(args, cwd=None, timeout=30, stdout=subprocess.PIPE):
    """Runs the scanner under Wine with exactly these arguments (no shell)."""
    started = int(time.time() * 1000)
    completed = subprocess.run([WINE, SCANNER, *args], cwd=cwd, stdout=stdout, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, timeout=timeout)
    ended = int(time.time() * 1000) + 1
    return Result(completed.stdout, completed.stderr, completed.returncode, started, ended)


class ScanTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        # Always 22 characters long (24 as Z:\tmp\...), so that expected reports wrap the same way.
        self.dir = tempfile.mkdtemp(prefix="vst3scan-", dir="/tmp")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.win = windows_path(self.dir)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def copy_binary(self, module, path):
        """Copies the fixture module's DLL to the path and gives it the fixture time."""
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copyfile(os.path.join(FIXTURES, module + ".vst3", "Contents", BINARY_FOLDER, module + ".vst3"), path)
        os.utime(path, ns=(FIXTURE_TIME_NS, FIXTURE_TIME_NS))
        return path

    def single(self, module, name=None):
        """Lays out the fixture module as the single file <test folder>/<name> and returns its path."""
        return self.copy_binary(module, self.path(name or module + ".vst3"))

    def bundle(self, module, name=None, binary=None):
        """Lays out the fixture module as the bundle <test folder>/<name>, its binary at
        Contents/x86_64-win/<name>, or at the relative path binary, and returns the bundle's path."""
        name = name or module + ".vst3"
        path = self.path(name)
        self.copy_binary(module, os.path.join(path, *(binary or f"Contents/{BINARY_FOLDER}/{name}").split("/")))
        self.touch(path)
        return path

    def touch(self, folder):
        os.utime(folder, ns=(FOLDER_TIME_NS, FOLDER_TIME_NS))

    def write(self, path, text):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def scan(self, args, cwd=None):
        result = run(args, cwd=cwd)
        self.assertEqual(result.stderr, b"", "nothing may be written to standard error")
        return result

    def assertOutput(self, args, stdout, status, cwd=None):
        result = self.scan(args, cwd=cwd)
        self.assertEqual((result.stdout, result.status), (stdout, status))

    def assertReport(self, args, plugins, cwd=None):
        """Scans and compares the whole output with the report of these PLUGIN lines, in which {dir}
        stands for the test's folder as Windows names it, {time} for the binaries' time, {folder_time}
        for the bundle folders' and {now} for each description's time of making, which must lie
        within the run."""
        result = self.scan(args, cwd=cwd)
        self.assertEqual(result.status, 0, result.stdout)

        def made_in_run(match):
            made = int(match.group(1), 16)
            self.assertTrue(result.started_ms <= made <= result.ended_ms, f"infoUpdateTime {made} outside the run")
            return b'infoUpdateTime="{now}"'

        actual = re.sub(rb'infoUpdateTime="([0-9a-f]+)"', made_in_run, result.stdout)
        expected = report(plugins.replace("{dir}", self.win).replace("{time}", FIXTURE_TIME_HEX)
                                 .replace("{folder_time}", FOLDER_TIME_HEX))
        self.assertEqual(actual.decode(), expected.decode())
