"""Runs the real scanner on fixture bundles laid out in a fresh folder for each test."""

import os
import platform
import re
import resource
import shutil
import subprocess
import tempfile
import time
import unittest

# Unset where a suite runs an installed copy instead (tests/install).
SCANNER = os.environ.get("VST3SCAN")
FIXTURES = os.environ["VST3SCAN_FIXTURES"]
MACHINE_FOLDER = platform.machine() + "-linux"

# Bundles laid out by a test get this modification time: 2024-01-02 03:04:05 UTC.
FIXTURE_TIME = 1704164645
FIXTURE_TIME_HEX = "18cc820d888"

# Sanitizer run-times reserve far more address space than the scanner ever uses.
MEMORY_LIMIT = None if os.environ.get("VST3SCAN_SANITIZED") else 1 << 30

NO_PATH = b"ERROR: No valid plugin path or identifier provided.\n"
UNSUPPORTED = b"ERROR: Unsupported format or architecture mismatch.\n"
LOAD_FAILED = b"ERROR: Failed to load (Dependencies missing, license issue, or broken binary).\n"


def missing(path):
    return b"ERROR: Plugin file does not exist: " + os.fsencode(path) + b"\n"


def report(plugins):
    """The report text around the given PLUGIN lines, written with LF: JUCE writes CR LF, and the
    scanner adds one LF of its own after the document."""
    text = '<?xml version="1.0" encoding="UTF-8"?>\n\n<SCAN_RESULT>\n' + plugins.strip("\n") + "\n</SCAN_RESULT>\n"
    return text.replace("\n", "\r\n").encode() + b"\n"


def limit_resources():
    if MEMORY_LIMIT is not None:
        resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


class Result:
    def __init__(self, stdout, stderr, status, started_ms, ended_ms):
        self.stdout, self.stderr, self.status = stdout, stderr, status
        self.started_ms, self.ended_ms = started_ms, ended_ms


def run(args, cwd=None, timeout=10, stdout=subprocess.PIPE, scanner=SCANNER):
    """Runs the scanner with exactly these arguments (no shell), bounded in time and memory."""
    started = int(time.time() * 1000)
    completed = subprocess.run([scanner, *args], cwd=cwd, stdout=stdout, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, timeout=timeout, preexec_fn=limit_resources)
    ended = int(time.time() * 1000) + 1
    return Result(completed.stdout, completed.stderr, completed.returncode, started, ended)


class ScanTest(unittest.TestCase):
    maxDiff = None
    scanner = SCANNER

    def setUp(self):
        # Always 22 characters long, so that expected reports wrap the same way on every machine.
        self.dir = tempfile.mkdtemp(prefix="vst3scan-", dir="/tmp")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def bundle(self, module, name=None, folder=None):
        """Lays out the fixture module as the bundle <folder>/<name>.vst3 and returns its path."""
        name = name or module + ".vst3"
        folder = folder or self.dir
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        binary = os.path.join(FIXTURES, module + ".vst3", "Contents", MACHINE_FOLDER, module + ".so")
        binary_folder = os.path.join(path, "Contents", MACHINE_FOLDER)
        os.makedirs(binary_folder)
        shutil.copyfile(binary, os.path.join(binary_folder, os.path.splitext(name)[0] + ".so"))
        os.utime(path, (FIXTURE_TIME, FIXTURE_TIME))
        return path

    def scan(self, args, cwd=None):
        result = run(args, cwd=cwd, scanner=self.scanner)
        self.assertEqual(result.stderr, b"", "nothing may be written to standard error")
        return result

    def assertOutput(self, args, stdout, status, cwd=None):
        result = self.scan(args, cwd=cwd)
        self.assertEqual((result.stdout, result.status), (stdout, status))

    def assertReport(self, args, plugins, cwd=None):
        """Scans and compares the whole output with the report of these PLUGIN lines, in which {dir}
        stands for the test's folder, {time} for the bundles' time and {now} for each description's
        time of making, which must lie within the run."""
        result = self.scan(args, cwd=cwd)
        self.assertEqual(result.status, 0)

        def made_in_run(match):
            made = int(match.group(1), 16)
            self.assertTrue(result.started_ms <= made <= result.ended_ms, f"infoUpdateTime {made} outside the run")
            return 'infoUpdateTime="{now}"'

        actual = re.sub(rb'infoUpdateTime="([0-9a-f]+)"', lambda m: made_in_run(m).encode(), result.stdout)
        expected = report(plugins.replace("{dir}", self.dir).replace("{time}", FIXTURE_TIME_HEX))
        self.assertEqual(actual.decode(), expected.decode())
