# SPDX-License-Identifier: GPL-3.0-or-later
"""Where the list goes when it is not a plain file: through a symbolic link, to a FIFO or a device,
to standard output closed at start; a list a host changed during the run; and module names that are
not valid UTF-8."""

import os
import threading
import unittest

from harness import PATIENCE, STAND_IN, FolderTest
from support.outputs import EMPTY_LIST, files_of, parse_list


class OneFile(FolderTest):
    def test_the_list_is_never_the_cache_or_its_lock_by_any_name(self):
        self.stand_in_bundle("ok")
        self.assertEqual(self.stand_in(["-q", "-o", self.list, self.tree]).status, 0)
        self.calls()
        os.symlink(self.cache, os.path.join(self.dir, "link.xml"))
        os.link(self.cache, os.path.join(self.dir, "hard.xml"))
        lock = self.cache + ".lock"
        cases = [(self.cache, "are one file"), (os.path.join(os.path.dirname(self.cache), ".", "cache.xml"), "are one file"),
                 (os.path.join(self.dir, "link.xml"), "are one file"), (os.path.join(self.dir, "hard.xml"), "are one file"),
                 (lock, "is the cache's lock file")]
        before = {name: self.read(os.path.join(self.dir, name)) for name in sorted(os.listdir(self.dir))
                  if os.path.isfile(os.path.join(self.dir, name))}
        for output, says in cases:
            with self.subTest(output=output):
                result = self.stand_in(["-o", output, self.tree])
                named = os.path.normpath(output)
                detail = f"and the cache {self.cache} are one file" if says == "are one file" else f"is the cache's lock file {lock}"
                self.assertEqual((result.status, result.stdout, result.lines),
                                 (1, b"", [f"vst3scan-folders: the list {named} {detail}"]))
                self.assertEqual(self.calls(), [])
                self.assertEqual({name: self.read(os.path.join(self.dir, name)) for name in before}, before)


@unittest.skipUnless(os.geteuid() == 0, "needs root: the links and files of another user are made with chown")
class FilesOfOtherUsers(FolderTest):
    """Run as root, in a folder others may write to (as /tmp is): nothing another user put there
    leads the run's writes elsewhere, and a file replaced keeps its mode and its owner."""

    NOBODY = 65534

    def setUp(self):
        super().setUp()
        self.stand_in_bundle("ok")
        self.shared = os.path.join(self.dir, "shared")
        os.makedirs(self.shared)
        os.chmod(self.shared, 0o1777)
        self.private = os.path.join(self.dir, "private")
        os.makedirs(self.private)
        os.chmod(self.private, 0o700)

    def planted_link(self, name, target):
        link = os.path.join(self.shared, name)
        os.symlink(target, link)
        os.lchown(link, self.NOBODY, self.NOBODY)
        return link

    def test_a_list_named_through_another_users_link_is_refused(self):
        link = self.planted_link("list.xml", os.path.join(self.private, "list.xml"))
        result = self.stand_in(["-o", link, self.tree])
        self.assertEqual((result.status, result.lines), (3, [
            f"vst3scan-folders: cannot write the list to {link}: it is a symbolic link of another user's (uid 65534)"
            f" in a folder others may write to, {self.shared}"]))
        self.assertEqual(os.listdir(self.private), [])
        self.assertEqual(self.calls(), [])

    def test_a_lock_file_that_is_another_users_link_is_never_followed(self):
        precious = os.path.join(self.private, "precious")
        self.write(precious, b"what root keeps here, longer than a process id\n")
        cache = os.path.join(self.shared, "cache.xml")
        self.planted_link("cache.xml.lock", precious)
        result = self.run_folders(["--cache", cache, "-o", self.list, self.tree], scanner=STAND_IN, cache=False)
        # The system's reason: that it is a link (or, where the system protects such links itself, that
        # it may not be followed).
        self.assertEqual(result.status, 1)
        self.assertIn(result.lines, [[f"vst3scan-folders: cannot create the lock file {cache}.lock: {reason}"]
                                     for reason in ["Too many levels of symbolic links", "Permission denied"]])
        self.assertEqual(self.read(precious), b"what root keeps here, longer than a process id\n")

    def test_a_replaced_list_and_cache_keep_their_mode_and_owner(self):
        self.assertEqual(self.stand_in(["-q", "-o", self.list, self.tree]).status, 0)
        for path in [self.list, self.cache]:
            os.chmod(path, 0o600)
            os.chown(path, self.NOBODY, self.NOBODY)
        self.stand_in_bundle("ok-2")
        self.assertEqual(self.stand_in(["-q", "-o", self.list, self.tree]).status, 0)
        for path in [self.list, self.cache]:
            with self.subTest(path=path):
                info = os.stat(path)
                self.assertEqual((info.st_mode & 0o7777, info.st_uid, info.st_gid), (0o600, self.NOBODY, self.NOBODY))
        self.assertEqual(len(parse_list(self.read(self.list))[0]), 2)


class NotRegularFiles(FolderTest):
    def test_a_list_named_through_a_link_replaces_the_links_target_and_keeps_the_link(self):
        real = os.path.join(self.dir, "real")
        os.makedirs(real)
        for existing in [True, False]:
            with self.subTest(existing=existing):
                target = os.path.join(real, "list.xml")
                if existing:
                    self.write(target, b"")
                elif os.path.exists(target):
                    os.remove(target)
                if os.path.lexists(self.list):
                    os.remove(self.list)
                os.symlink("real/list.xml", self.list)
                result = self.stand_in(["-q", "-o", self.list, self.tree])
                self.assertEqual(result.status, 0, result.stderr)
                self.assertEqual(os.readlink(self.list), "real/list.xml")
                self.assertEqual(self.read(target), EMPTY_LIST)
                self.assertEqual(sorted(os.listdir(real)), ["list.xml"])

    def test_a_fifo_or_a_device_is_written_as_it_is_and_not_replaced(self):
        fifo = os.path.join(self.dir, "list.fifo")
        os.mkfifo(fifo)
        received = []
        reader = threading.Thread(target=lambda: received.append(self.read(fifo)))
        reader.start()
        result = self.stand_in(["-q", "-o", fifo, self.tree])
        reader.join(timeout=PATIENCE)
        self.assertEqual((result.status, received), (0, [EMPTY_LIST]), result.stderr)
        self.assertTrue(os.path.exists(fifo) and not os.path.isfile(fifo))

        result = self.stand_in(["-q", "-o", "/dev/stdout", self.tree])
        self.assertEqual((result.status, result.stdout), (0, EMPTY_LIST), result.stderr)
        self.assertEqual(self.stand_in(["-q", "-o", "/dev/null", self.tree]).status, 0)
        self.assertTrue(os.path.exists("/dev/null") and not os.path.isfile("/dev/null"))

    def test_standard_output_closed_at_start(self):
        self.stand_in_bundle("ok")
        close_stdout = lambda: os.close(1)
        result = self.stand_in(["-o", "-", self.tree], preexec_fn=close_stdout)
        self.assertEqual((result.status, result.stderr),
                         (3, b"vst3scan-folders: cannot write the list to standard output: it was closed\n"))
        self.assertEqual(self.calls(), [])
        self.assertFalse(os.path.exists(self.cache))
        self.assertFalse(self.read(self.cache + ".lock").startswith(b"<?xml"))

        # A list to a file is unaffected.
        result = self.stand_in(["-q", "-o", self.list, self.tree], preexec_fn=close_stdout)
        self.assertEqual(result.status, 0, result.stderr)
        self.assertEqual(len(parse_list(self.read(self.list))[0]), 1)


class ChangedDuringTheRun(FolderTest):
    HOST_ENTRY = ('  <PLUGIN name="Host Synth" format="AudioUnit" category="Synth" manufacturer="Host Co" version="1"\r\n'
                  '          file="AudioUnit:Synths/aumu,hsyn,hoco" uniqueId="5" isInstrument="1" fileTime="0"\r\n'
                  '          infoUpdateTime="0" numInputs="0" numOutputs="2" isShell="0" hasARAExtension="0"\r\n'
                  '          uid="5"/>\r\n')

    def with_host_entry(self, data):
        return data.replace(b"<KNOWNPLUGINS/>", b"<KNOWNPLUGINS>\r\n" + self.HOST_ENTRY.encode() + b"</KNOWNPLUGINS>")

    def test_an_entry_a_host_added_while_the_run_went_on_is_kept(self):
        for i in range(4):
            self.stand_in_bundle(f"wait-{i}")
        self.write(self.list, EMPTY_LIST)
        run = self.start_folders(["-q", "-o", self.list, "-j", "1", self.tree], scanner=STAND_IN)
        self.wait_until(lambda: self.started() == 1, "the first scan")
        self.write(self.list, self.with_host_entry(EMPTY_LIST))     # the host saves its list meanwhile
        self.release()
        stdout, stderr = run.communicate(timeout=PATIENCE)
        self.assertEqual(run.returncode, 0, stderr)
        written = self.read(self.list)

        # What a run gives when the host's entry was there from the start.
        os.remove(self.cache)
        self.write(self.list, self.with_host_entry(EMPTY_LIST))
        self.assertEqual(self.stand_in(["-q", "-o", self.list, self.tree]).status, 0)
        self.assertEqual(written, self.read(self.list))
        self.assertIn(b'format="AudioUnit"', written)
        self.assertEqual(len(parse_list(written)[0]), 5)


class UndecodableNames(FolderTest):
    def test_a_module_whose_name_is_not_utf8_is_passed_over_with_a_warning_and_remembered(self):
        ok = self.stand_in_bundle("ok")
        self.stand_in_bundle(os.fsdecode(b"caf\xe9"))
        self.stand_in_bundle("ok-inside", folder=os.path.join(self.tree, os.fsdecode(b"vend\xff")))
        escaped, folder = f"{self.tree}/caf\\xe9.vst3", f"{self.tree}/vend\\xff"
        for run in ["first", "second"]:
            with self.subTest(run=run):
                result = self.stand_in(["-o", self.list, self.tree])
                self.assertEqual(result.status, 2, result.stderr)
                self.assertEqual([line for line in result.lines if line.startswith("vst3scan-folders:")], [
                    f"vst3scan-folders: warning: passed over, as its name is not valid UTF-8: {escaped}",
                    f"vst3scan-folders: warning: passed over, as its name is not valid UTF-8: {folder}",
                    "vst3scan-folders: 1 module found: " + ("0 from the cache, 1 scanned" if run == "first" else "1 from the cache, 0 scanned")
                    + "; 1 plug-in listed",
                    "vst3scan-folders: failed: 1 passed over for its name",
                    "vst3scan-folders: list " + ("written to " if run == "first" else "unchanged: ") + self.list])
                self.assertEqual(self.calls(), [ok] if run == "first" else [])
                plugins, blacklisted = parse_list(self.read(self.list))
                self.assertEqual((files_of(plugins), blacklisted), ([ok], []))

        result = self.failed([self.tree])
        self.assertEqual((result.status, result.stdout.decode()),
                         (2, f"passed over, as its name is not valid UTF-8, remembered: {escaped}\n"))

    def test_control_characters_in_a_name_are_shown_as_escapes(self):
        # A name that would set the terminal's title, clear its screen and forge a line of its own.
        name = "x\x1b]0;owned\x07\x1b[2J\nvst3scan-folders: list written to elsewhere\u009b"
        module = self.stand_in_bundle(f"segv-{name}")
        shown = module.replace("\x1b", "\\x1b").replace("\x07", "\\x07").replace("\n", "\\x0a").replace("\u009b", "\\xc2\\x9b")
        result = self.stand_in(["-o", self.list, self.tree])
        self.assertEqual((result.status, result.lines), (2, [
            f"crashed (SIGSEGV): {shown} (D)",
            "vst3scan-folders: 1 module found: 0 from the cache, 1 scanned; 0 plug-ins listed",
            f"vst3scan-folders: crashed (SIGSEGV): {shown}",
            "vst3scan-folders: failed: 1 crashed (--retry scans it again)",
            f"vst3scan-folders: list written to {self.list}"]))
        self.assertEqual(self.failed([self.tree]).stdout.decode(), f"crashed (SIGSEGV), remembered: {shown}\n")
        # The list holds the name itself, as JUCE's XML writer escapes it (which JUCE hosts read back).
        self.assertIn(f'<BLACKLISTED id="{self.tree}/segv-x&#27;]0;owned&#7;&#27;[2J&#10;vst3scan-folders: list'
                      ' written to elsewhere&#155;.vst3"/>'.encode(), self.read(self.list))


if __name__ == "__main__":
    unittest.main()
