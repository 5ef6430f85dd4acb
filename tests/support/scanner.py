# SPDX-License-Identifier: GPL-3.0-or-later
"""The scanner's suite base: vst3scan run on modules laid out in the test's folder, its whole output
compared byte for byte with what a test writes out."""

import os
import subprocess

from support.bundles import FIXTURE_TIME_HEX, BundleTest
from support.outputs import TimesOfMaking, report
from support.runs import PATIENCE, limit_memory, run, wait_until

# Unset where a suite runs an installed copy instead (tests/install).
SCANNER = os.environ.get("VST3SCAN")


def messages(newline):
    """The scanner's messages as they arrive, each line feed it writes as this line end: no path,
    unsupported, load failed, and the one that names a missing path (a function of the path)."""
    def line(text):
        return b"ERROR: " + text + newline.encode()

    return (line(b"No valid plugin path or identifier provided."),
            line(b"Unsupported format or architecture mismatch."),
            line(b"Failed to load (Dependencies missing, license issue, or broken binary)."),
            lambda path: line(b"Plugin file does not exist: " + os.fsencode(path)))


NO_PATH, UNSUPPORTED, LOAD_FAILED, missing = messages("\n")


class ScanTest(TimesOfMaking, BundleTest):
    scanner = SCANNER
    # What each LF the scanner writes arrives as.
    newline = "\n"

    def run_scanner(self, args, cwd=None, stdout=subprocess.PIPE):
        """Runs the scanner with exactly these arguments (no shell), bounded in time and memory."""
        return run([self.scanner, *args], cwd=cwd, timeout=PATIENCE, stdout=stdout, preexec_fn=limit_memory)

    def start_hanging(self, bundle, preexec_fn=limit_memory):
        """Starts the scanner on a bundle of the fixture module whose entry hangs and returns the
        process once the plug-in has reached its entry (it makes a file there): JUCE has started up."""
        marker = self.path("hanging")
        if os.path.exists(marker):
            os.remove(marker)
        process = subprocess.Popen([self.scanner, bundle], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env={**os.environ, "VST3SCAN_FIXTURE_HANGING": marker},
                                   preexec_fn=preexec_fn)
        self.addCleanup(process.communicate)
        self.addCleanup(process.kill)
        wait_until(lambda: os.path.exists(marker) or process.poll() is not None, "the plug-in's entry")
        return process

    def placeholders(self):
        """What stands for what in the PLUGIN lines a test expects."""
        return {"{dir}": self.dir, "{time}": FIXTURE_TIME_HEX}

    def module_bundle(self, text, binary=None, location="Contents/Resources", name="Example.vst3"):
        """The bundle <name> holding the text as its module-information file and, where given, the
        binary of that fixture module."""
        path = self.path(name)
        if binary and not os.path.exists(path):
            self.bundle(binary, name=name)
        self.write(os.path.join(path, *location.split("/"), "moduleinfo.json"), text)
        self.touch(path)
        return path

    def scan(self, args, cwd=None):
        result = self.run_scanner(args, cwd=cwd)
        self.assertEqual(result.stderr, b"", "nothing may be written to standard error: " + result.describe())
        return result

    def assertOutput(self, args, stdout, status, cwd=None):
        result = self.scan(args, cwd=cwd)
        self.assertEqual((result.stdout, result.status), (stdout, status), result.describe())

    def assertReport(self, args, plugins, cwd=None):
        """Scans and compares the whole output with the report of these PLUGIN lines, in which {dir}
        stands for the test's folder, {time} for the time of the modules laid out (placeholders())
        and {now} for each description's time of making, which must lie within the run."""
        result = self.scan(args, cwd=cwd)
        self.assertEqual(result.status, 0, result.describe())
        for placeholder, value in self.placeholders().items():
            plugins = plugins.replace(placeholder, value)
        self.assertEqual(self.maskTimesOfMaking(result.stdout, result).decode(), report(plugins, self.newline).decode())
