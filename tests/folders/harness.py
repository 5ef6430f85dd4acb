"""Runs vst3scan-folders on folder trees laid out in a fresh folder for each test, with the real
scanner (vst3scan) on the fixture modules or with the stand-in scanner (stand_in_scanner.py), and
reads back what it wrote: the list, its standard error, and what JUCE's own KnownPluginList and
PluginDirectoryScanner make of the list (ListProbe)."""

import json
import os
import platform
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

FOLDERS = os.environ["VST3SCAN_FOLDERS"]
SCANNER = os.environ["VST3SCAN"]
PROBE = os.environ["VST3SCAN_LIST_PROBE"]
FIXTURES = os.environ["VST3SCAN_FIXTURES"]
STAND_IN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stand_in_scanner.py")
MACHINE_FOLDER = platform.machine() + "-linux"

# Bundles laid out by a test get this modification time: 2024-01-02 03:04:05 UTC.
FIXTURE_TIME = 1704164645
FIXTURE_TIME_HEX = "18cc820d888"

LOAD_FAILED = "ERROR: Failed to load (Dependencies missing, license issue, or broken binary)."
HEADER = b'<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n'
EMPTY_LIST = HEADER + b"<KNOWNPLUGINS/>\r\n"


def list_text(body):
    """The list around these lines (written with LF, in which {dir} stands for the test's folder):
    JUCE writes CR LF, and ends the document with one."""
    return HEADER + ("<KNOWNPLUGINS>\n" + body.strip("\n") + "\n</KNOWNPLUGINS>\n").replace("\n", "\r\n").encode()


class Result:
    def __init__(self, completed, started, ended):
        self.stdout, self.stderr, self.status = completed.stdout, completed.stderr, completed.returncode
        self.started_ms, self.ended_ms = int(started * 1000), int(ended * 1000) + 1
        self.seconds = ended - started

    @property
    def lines(self):
        """Standard error as text lines, each duration masked as (D)."""
        return mask_durations(self.stderr.decode("utf-8", "surrogateescape")).splitlines()


def mask_durations(text):
    return re.sub(r" \(\d+\.\d{3} s\)$", " (D)", text, flags=re.M)


def attributes(element):
    """An element's attributes in document order, as (name, value) pairs."""
    return list(element.attrib.items())


def parse_list(data):
    """The PLUGIN elements (attribute lists) and BLACKLISTED ids of a KNOWNPLUGINS document."""
    root = ElementTree.fromstring(data)
    assert root.tag == "KNOWNPLUGINS", root.tag
    plugins = [attributes(e) for e in root if e.tag == "PLUGIN"]
    blacklisted = [e.get("id") for e in root if e.tag == "BLACKLISTED"]
    assert len(plugins) + len(blacklisted) == len(root), "only PLUGIN and BLACKLISTED elements"
    return plugins, blacklisted


def files_of(plugins):
    return [dict(p)["file"] for p in plugins]


def process_gone(pid):
    """True when the process no longer runs (a zombie no one reaps counts as gone)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


class FolderTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        # Always 22 characters long, so that expected lists wrap the same way on every machine.
        self.dir = tempfile.mkdtemp(prefix="vst3scan-", dir="/tmp")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.tree = os.path.join(self.dir, "plugins")
        os.makedirs(self.tree)
        self.cache = os.path.join(self.dir, "cache.xml")
        self.list = os.path.join(self.dir, "list.xml")
        self.log = os.path.join(self.dir, "calls.log")
        self.pids = os.path.join(self.dir, "pids.log")
        self.env = dict(os.environ)
        self.env.update(XDG_CACHE_HOME=os.path.join(self.dir, "xdg"), VST3SCAN_STAND_IN_LOG=self.log,
                        VST3SCAN_STAND_IN_PIDS=self.pids)
        self.addCleanup(self.kill_stand_ins)

    # Laying out trees.

    def bundle(self, module, name=None, folder=None):
        """Lays out the fixture module as the bundle <folder>/<name> (default: the tree) and returns its path."""
        name = name or module + ".vst3"
        folder = folder or self.tree
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        binary = os.path.join(FIXTURES, module + ".vst3", "Contents", MACHINE_FOLDER, module + ".so")
        binary_folder = os.path.join(path, "Contents", MACHINE_FOLDER)
        os.makedirs(binary_folder)
        shutil.copyfile(binary, os.path.join(binary_folder, os.path.splitext(name)[0] + ".so"))
        os.utime(path, (FIXTURE_TIME, FIXTURE_TIME))
        return path

    def stand_in_bundle(self, name, folder=None, content=b"stand-in module\n"):
        """A bundle for the stand-in scanner, whose binary holds these bytes; name without .vst3."""
        folder = folder or self.tree
        path = os.path.join(folder, name + ".vst3")
        binary_folder = os.path.join(path, "Contents", MACHINE_FOLDER)
        os.makedirs(binary_folder)
        with open(os.path.join(binary_folder, name + ".so"), "wb") as f:
            f.write(content)
        os.utime(path, (FIXTURE_TIME, FIXTURE_TIME))
        return path

    def binary_of(self, bundle):
        return os.path.join(bundle, "Contents", MACHINE_FOLDER, os.path.basename(bundle)[:-5] + ".so")

    def replace_binary(self, bundle, content):
        """Replaces the bundle's binary as an installer does (a new file renamed over it), keeping the bundle's time."""
        before = os.stat(bundle)
        binary = self.binary_of(bundle)
        with open(binary + ".new", "wb") as f:
            f.write(content)
        os.rename(binary + ".new", binary)
        os.utime(bundle, ns=(before.st_atime_ns, before.st_mtime_ns))
        self.assertEqual(os.stat(bundle).st_mtime_ns, before.st_mtime_ns)

    def fixture_binary(self, module):
        with open(os.path.join(FIXTURES, module + ".vst3", "Contents", MACHINE_FOLDER, module + ".so"), "rb") as f:
            return f.read()

    def stand_in_copy(self, name="scanner.py"):
        """A copy of the stand-in scanner of this test's own, whose time and size a test may change."""
        path = os.path.join(self.dir, name)
        shutil.copy2(STAND_IN, path)
        return path

    # Running.

    def command(self, args, scanner=SCANNER, cache=True):
        command = [FOLDERS]
        if cache:
            command += ["--cache", self.cache]
        if scanner is not None:
            command += ["--scanner", scanner]
        return command + list(args)

    def run_folders(self, args, scanner=SCANNER, cache=True, timeout=30, cwd=None, stdout=subprocess.PIPE,
                    preexec_fn=None):
        """Runs vst3scan-folders with --cache (this test's) and --scanner, then these arguments."""
        started = time.time()
        completed = subprocess.run(self.command(args, scanner, cache), cwd=cwd, env=self.env, stdout=stdout,
                                   stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=timeout,
                                   preexec_fn=preexec_fn, restore_signals=preexec_fn is None)
        return Result(completed, started, time.time())

    def start_folders(self, args, scanner=SCANNER):
        return subprocess.Popen(self.command(args, scanner), env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)

    def stand_in(self, args, **kwargs):
        return self.run_folders(args, scanner=STAND_IN, **kwargs)

    def calls(self, clear=True):
        """The modules the stand-in was run on since the last call, in the order started."""
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8", errors="surrogateescape") as f:
            argvs = [json.loads(line) for line in f]
        if clear:
            os.remove(self.log)
        for argv in argvs:
            self.assertEqual(len(argv), 2, f"the scanner is given exactly one argument: {argv}")
        return [argv[1] for argv in argvs]

    def stand_in_pids(self):
        if not os.path.exists(self.pids):
            return []
        with open(self.pids) as f:
            return [int(line) for line in f]

    def kill_stand_ins(self):
        for pid in self.stand_in_pids():
            if not process_gone(pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass

    def assertStandInsGone(self):
        pids = self.stand_in_pids()
        self.assertTrue(pids)
        deadline = time.time() + 1
        while time.time() < deadline and not all(process_gone(p) for p in pids):
            time.sleep(0.02)
        self.assertEqual([p for p in pids if not process_gone(p)], [], "stand-in processes still running")

    # What was written.

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def write(self, path, data):
        with open(path, "wb") as f:
            f.write(data)

    def cached_modules(self):
        """The module paths the cache holds (any element with a path attribute)."""
        root = ElementTree.parse(self.cache).getroot()
        return sorted(e.get("path") for e in root.iter() if e.get("path") is not None)

    def assertMadeInRun(self, data, result):
        """Checks that every infoUpdateTime (but a short one, of a list a test wrote) lies within the run
        and replaces it with {now}."""
        def made_in_run(match):
            made = int(match.group(1), 16)
            self.assertTrue(result.started_ms <= made <= result.ended_ms, f"infoUpdateTime {made} outside the run")
            return b'infoUpdateTime="{now}"'
        return re.sub(rb'infoUpdateTime="([0-9a-f]{6,})"', made_in_run, data)

    def scan_one(self, module):
        """The PLUGIN elements (attribute lists) vst3scan itself prints for one module."""
        completed = subprocess.run([SCANNER, module], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, timeout=30)
        self.assertEqual(completed.returncode, 0, completed.stdout)
        root = ElementTree.fromstring(completed.stdout)
        self.assertEqual(root.tag, "SCAN_RESULT")
        return [attributes(e) for e in root]

    def probe(self, *args):
        completed = subprocess.run([PROBE, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, timeout=30)
        self.assertEqual((completed.returncode, completed.stderr), (0, b""))
        return completed.stdout

    def recreated(self, list_path):
        """What KnownPluginList::recreateFromXml makes of the list: types (attribute lists) and blacklisted ids."""
        root = ElementTree.fromstring(self.probe("recreate", list_path))
        self.assertEqual(root.tag, "LISTPROBE")
        return ([attributes(e) for e in root if e.tag == "PLUGIN"],
                [e.get("id") for e in root if e.tag == "BLACKLISTED"])

    def rescanned(self, list_path, *folders):
        """The modules a JUCE PluginDirectoryScanner asks its scanner about, given the list."""
        return self.probe("rescan", list_path, *folders).decode().splitlines()
