# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs vst3scan-folders on folder trees laid out in a fresh folder for each test, with the real
scanner (vst3scan) on the fixture modules or with the stand-in scanner (stand_in_scanner.py), and
reads back what it wrote: the list, its standard error, the cache, and what JUCE's own
KnownPluginList and PluginDirectoryScanner make of the list (support.list_probe)."""

import json
import os
import shutil
import signal
import subprocess
import xml.etree.ElementTree as ElementTree

from support.bundles import BundleTest
from support.list_probe import ListProbe
from support.outputs import TimesOfMaking
from support.runs import PATIENCE, process_gone, run, wait_until

FOLDERS = os.environ["VST3SCAN_FOLDERS"]
SCANNER = os.environ["VST3SCAN"]
STAND_IN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stand_in_scanner.py")

# A time limit that every module meant to finish meets on a busy machine; a module meant to time out
# hangs until it is killed, so no run depends on the machine's speed.
LIMIT = 10


def longer(module, limit=LIMIT):
    """What the line of a module that reached a time limit of `limit` s ends with."""
    return f" (--retry -t {4 * limit} {module} gives it longer)"


class FolderTest(TimesOfMaking, ListProbe, BundleTest):
    def setUp(self):
        super().setUp()
        self.tree = os.path.join(self.dir, "plugins")
        os.makedirs(self.tree)
        self.cache = os.path.join(self.dir, "cache.xml")
        self.list = os.path.join(self.dir, "list.xml")
        self.log = os.path.join(self.dir, "calls.log")
        self.pids = os.path.join(self.dir, "pids.log")
        self.go = os.path.join(self.dir, "go")
        self.env = dict(os.environ)
        self.env.update(XDG_CACHE_HOME=os.path.join(self.dir, "xdg"), VST3SCAN_STAND_IN_LOG=self.log,
                        VST3SCAN_STAND_IN_PIDS=self.pids, VST3SCAN_STAND_IN_GO=self.go)
        self.addCleanup(self.kill_stand_ins)

    # Laying out trees: in the tree unless another folder is given.

    def bundle(self, module, name=None, folder=None, binary=None):
        return super().bundle(module, name, folder or self.tree, binary)

    def stand_in_bundle(self, name, folder=None, content=b"stand-in module\n"):
        """A bundle for the stand-in scanner, whose binary holds these bytes; name without .vst3."""
        return super().stand_in_bundle(name, folder or self.tree, content)

    def replace_binary(self, bundle, content, keep_time=False):
        """Replaces the bundle's binary as an installer does (a new file renamed over it), keeping the
        bundle's time, and with keep_time the old binary's too."""
        before = os.stat(bundle)
        binary = self.binary_of(bundle)
        old = os.stat(binary)
        with open(binary + ".new", "wb") as f:
            f.write(content)
        if keep_time:
            os.utime(binary + ".new", ns=(old.st_atime_ns, old.st_mtime_ns))
        os.rename(binary + ".new", binary)
        os.utime(bundle, ns=(before.st_atime_ns, before.st_mtime_ns))
        self.assertEqual(os.stat(bundle).st_mtime_ns, before.st_mtime_ns)

    def stand_in_copy(self, name="scanner.py"):
        """A copy of the stand-in scanner of this test's own, whose time and size a test may change."""
        path = os.path.join(self.dir, name)
        shutil.copy2(STAND_IN, path)
        return path

    # Running.

    def command(self, args, scanner=SCANNER, cache=True, folders=FOLDERS):
        command = [folders]
        if cache:
            command += ["--cache", self.cache]
        if scanner is not None:
            command += ["--scanner", scanner]
        return command + list(args)

    def run_folders(self, args, scanner=SCANNER, cache=True, timeout=LIMIT + PATIENCE, cwd=None, stdout=subprocess.PIPE,
                    preexec_fn=None, folders=FOLDERS):
        """Runs vst3scan-folders (this build's, or `folders`) with --cache (this test's) and --scanner,
        then these arguments."""
        return run(self.command(args, scanner, cache, folders), timeout=timeout, cwd=cwd, env=self.env, stdout=stdout,
                   preexec_fn=preexec_fn, restore_signals=preexec_fn is None)

    def start_folders(self, args, scanner=SCANNER):
        """Starts vst3scan-folders as run_folders runs it; a run a failed test leaves is killed."""
        run = subprocess.Popen(self.command(args, scanner), env=self.env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.addCleanup(self.end, run)
        return run

    @staticmethod
    def end(run):
        if run.poll() is None:
            run.kill()
        run.wait()
        run.stdout.close()
        run.stderr.close()

    def stand_in(self, args, **kwargs):
        return self.run_folders(args, scanner=STAND_IN, **kwargs)

    def failed(self, args, **kwargs):
        """--failed, which takes no option of a scan (no --scanner)."""
        return self.run_folders(["--failed", *args], scanner=None, **kwargs)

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

    def started(self):
        """How many stand-ins have started since the calls were last taken."""
        return len(self.calls(clear=False))

    def release(self, module=None):
        """Lets the waiting stand-in (kind "wait") of this module go on, or every one of them."""
        self.write(self.go + ("" if module is None else "." + os.path.basename(module)), b"")

    def hold(self):
        """Makes the waiting stand-ins wait again."""
        for name in os.listdir(self.dir):
            if name == "go" or name.startswith("go."):
                os.remove(os.path.join(self.dir, name))

    def wait_until(self, condition, what):
        wait_until(condition, what)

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
        self.wait_until(lambda: all(process_gone(p) for p in pids),
                        f"the stand-in processes to end: {[p for p in pids if not process_gone(p)]}")

    # What was written.

    def cached_module(self, path):
        """The attributes the cache holds for one module."""
        root = ElementTree.parse(self.cache).getroot()
        return next(e.attrib for e in root.iter("MODULE") if e.get("path") == path)

    def cached_modules(self):
        """The module paths the cache holds (any element with a path attribute)."""
        root = ElementTree.parse(self.cache).getroot()
        return sorted(e.get("path") for e in root.iter() if e.get("path") is not None)
