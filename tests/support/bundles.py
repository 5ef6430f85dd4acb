# SPDX-License-Identifier: GPL-3.0-or-later
"""Fixture modules laid out as a platform keeps VST3 modules, in a fresh folder of each test's own:
bundle folders with the binary where the platform looks for it, single files, and stand-in bundles
whose binary holds given bytes."""

import os
import platform
import shutil
import tempfile
import unittest

# The fixture build's bundles (tests/fixtures).
FIXTURES = os.environ.get("VST3SCAN_FIXTURES")


class Layout:
    """Where one platform's bundle keeps its binary and what the binary is named, and the times a
    test gives what it lays out, in milliseconds since 1970 (None: the time of copying)."""

    def __init__(self, binary_folder, binary_name, bundle_time_ms, binary_time_ms=None):
        self.binary_folder, self.binary_name = binary_folder, binary_name
        self.bundle_time_ms, self.binary_time_ms = bundle_time_ms, binary_time_ms

    def binary_path(self, bundle_name):
        """The binary of the bundle of this name, relative to the bundle."""
        return os.path.join("Contents", self.binary_folder, self.binary_name(bundle_name))

    def fixture_binary(self, module):
        return os.path.join(FIXTURES, module + ".vst3", self.binary_path(module + ".vst3"))


# <name>.vst3/Contents/<machine>-linux/<name>.so. A bundle's time is its fileTime, and bundles laid
# out by a test get 2024-01-02 03:04:05 UTC.
LINUX = Layout(platform.machine() + "-linux", lambda bundle_name: os.path.splitext(bundle_name)[0] + ".so",
               1704164645000)
MACHINE_FOLDER = LINUX.binary_folder
FIXTURE_TIME_HEX = "18cc820d888"


def set_time(path, ms):
    os.utime(path, ns=(ms * 1000000, ms * 1000000))


class BundleTest(unittest.TestCase):
    """A test with a folder of its own (self.dir) in which it lays out modules in self.layout."""

    maxDiff = None
    layout = LINUX

    def setUp(self):
        self.fresh_folder()

    def fresh_folder(self):
        """Gives the test a new folder of its own (self.dir), removed when the test ends: each case of
        a table can start from nothing."""
        # Always 22 characters long, so that expected outputs wrap the same way on every machine.
        self.dir = tempfile.mkdtemp(prefix="vst3scan-", dir="/tmp")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def bundle(self, module, name=None, folder=None, binary=None):
        """Lays out the fixture module as the bundle <folder>/<name> (by default the test's folder and
        <module>.vst3), its binary where the platform looks for it or at the relative path binary,
        and returns the bundle's path."""
        name = name or module + ".vst3"
        path = os.path.join(folder or self.dir, name)
        relative = binary.split("/") if binary else [self.layout.binary_path(os.path.basename(name))]
        self.copy_binary(module, os.path.join(path, *relative))
        self.touch(path)
        return path

    def single(self, module, name=None, folder=None):
        """Lays out the fixture module's binary alone as <folder>/<name> and returns its path."""
        return self.copy_binary(module, os.path.join(folder or self.dir, name or module + ".vst3"))

    def stand_in_bundle(self, name, folder=None, content=b"stand-in module\n"):
        """Lays out the bundle <folder>/<name>.vst3 whose binary holds these bytes and returns its path."""
        path = os.path.join(folder or self.dir, name + ".vst3")
        self.write(os.path.join(path, self.layout.binary_path(name + ".vst3")), content)
        self.touch(path)
        return path

    def copy_binary(self, module, path):
        """Copies the fixture module's binary to the path, with the layout's time for binaries."""
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copyfile(self.layout.fixture_binary(module), path)
        if self.layout.binary_time_ms is not None:
            set_time(path, self.layout.binary_time_ms)
        return path

    def touch(self, bundle):
        """Gives the bundle the layout's time for bundles."""
        set_time(bundle, self.layout.bundle_time_ms)

    def binary_of(self, bundle):
        return os.path.join(bundle, self.layout.binary_path(os.path.basename(bundle)))

    def other_machine_bundle(self, machine):
        """Foreign.vst3, the Effect fixture whose ELF header names the given machine (e_machine)."""
        bundle = self.bundle("Effect", name="Foreign.vst3")
        with open(self.binary_of(bundle), "r+b") as f:
            f.seek(18)
            f.write(machine.to_bytes(2, "little"))
        return bundle

    def fixture_binary(self, module):
        return self.read(self.layout.fixture_binary(module))

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def write(self, path, data):
        """Writes the bytes, or the text as UTF-8, to the path, making its folders; returns the path."""
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        return path
