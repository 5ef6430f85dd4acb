# SPDX-License-Identifier: GPL-3.0-or-later
"""Which modules are found in a folder tree, by what path, and what each comes to: JUCE's search rules
(VST3PluginFormat::searchPathsForPlugins) with the program's mends for links, on the real scanner."""

import os
import unittest

from harness import FolderTest, LIMIT, longer
from support.outputs import EMPTY_LIST, files_of, parse_list


class SearchTest(FolderTest):
    def scan_tree(self, *folders, args=(), cwd=None, status=0):
        """Scans the folders (default: the tree) into the list file; returns the result and the list's
        plug-in files (one per PLUGIN element, in order) and blacklisted ids."""
        result = self.run_folders(["-o", self.list, "-t", str(LIMIT), "-j", "4", *args, *(folders or [self.tree])], cwd=cwd)
        self.assertEqual(result.status, status, result.stderr)
        self.assertEqual(result.stdout, b"")
        plugins, blacklisted = parse_list(self.read(self.list))
        return result, files_of(plugins), blacklisted

    def summary(self, found, plugins, scanned=None, cached=0):
        modules = "module" if found == 1 else "modules"
        scanned = found - cached if scanned is None else scanned
        listed = "plug-in" if plugins == 1 else "plug-ins"
        return f"vst3scan-folders: {found} {modules} found: {cached} from the cache, {scanned} scanned; {plugins} {listed} listed"

    def written(self):
        return "vst3scan-folders: list written to " + self.list


class Layout(SearchTest):
    def test_nested_vendor_folders_give_each_path_as_the_folder_given_plus_child_names(self):
        suite = self.bundle("Suite")
        effect = self.bundle("Effect", folder=os.path.join(self.tree, "Vendor A"))
        synth = self.bundle("Instrument", folder=os.path.join(self.tree, "Vendor A", "Collection", "Synths"))
        os.makedirs(os.path.join(self.tree, "Vendor B", "empty"))
        with open(os.path.join(self.tree, "Vendor B", "readme.txt"), "w") as f:
            f.write("not a module\n")

        result, files, blacklisted = self.scan_tree()
        self.assertEqual(files, [suite] * 3 + [synth, effect])
        self.assertEqual(blacklisted, [])
        self.assertEqual(sorted(result.lines), sorted([
            f"ok: {suite} (D)", f"ok: {effect} (D)", f"ok: {synth} (D)",
            self.summary(3, 5), self.written()]))

        # A relative folder is taken from the current folder; a trailing slash changes nothing.
        _, files, _ = self.scan_tree("plugins/", cwd=self.dir, args=["--rescan"])
        self.assertEqual(files, [suite] * 3 + [synth, effect])

        # A folder reached through a link keeps the link's name in every path.
        os.symlink("plugins", os.path.join(self.dir, "linked"))
        _, files, _ = self.scan_tree(os.path.join(self.dir, "linked"))
        linked = lambda path: path.replace(self.tree, os.path.join(self.dir, "linked"))
        self.assertEqual(files, [linked(suite)] * 3 + [linked(synth), linked(effect)])

    def test_a_bundle_is_not_searched_so_a_module_inside_it_is_not_listed(self):
        outer = self.bundle("Instrument", name="Outer.vst3")
        self.bundle("Effect", name="Inner.vst3", folder=os.path.join(outer, "Contents", "Resources"))
        self.bundle("Suite", name="Deeper.vst3", folder=os.path.join(outer, "Contents", "PlugIns", "Folder"))
        result, files, _ = self.scan_tree()
        self.assertEqual(files, [outer])
        self.assertEqual(result.lines, [f"ok: {outer} (D)", self.summary(1, 1), self.written()])

    def test_single_file_module_is_found_and_fails_to_load(self):
        single = os.path.join(self.tree, "Single.vst3")
        with open(single, "wb") as f:
            f.write(self.fixture_binary("Effect"))
        result, files, blacklisted = self.scan_tree(status=2)
        self.assertEqual((files, blacklisted), ([], []))
        self.assertEqual(self.read(self.list), EMPTY_LIST)
        self.assertEqual(result.lines, [
            f"failed: {single} (D)",
            self.summary(1, 0),
            f"vst3scan-folders: failed to load: {single}: Contents/x86_64-linux/Single.so not found;"
            " the module is a single file, not a bundle folder",
            "vst3scan-folders: failed: 1 failed to load (--retry scans it again)",
            self.written()])

    def test_extension_in_any_case(self):
        loud = self.bundle("Effect", name="Loud.VST3")
        mixed = self.bundle("Instrument", name="Mixed.Vst3")
        self.bundle("Suite", name="Other.vst2")
        _, files, _ = self.scan_tree()
        self.assertEqual(files, [loud, mixed])

    def test_hidden_folders_and_bundles_are_found(self):
        hidden = self.bundle("Effect", folder=os.path.join(self.tree, ".hidden", ".deeper"))
        dotted = self.bundle("Instrument", name=".Dotted.vst3")
        _, files, _ = self.scan_tree()
        self.assertEqual(files, [dotted, hidden])

    def test_non_ascii_names(self):
        module = self.bundle("Effect", name="B\u00fcck.vst3", folder=os.path.join(self.tree, "Z\u00e4m \u6f22\u5b57"))
        result, files, _ = self.scan_tree()
        self.assertEqual(files, [module])
        self.assertIn("file=\"{}/Z&#228;m &#28450;&#23383;/B&#252;ck.vst3\"".format(self.tree).encode(), self.read(self.list))
        self.assertIn(f"ok: {module} (D)", result.lines)

    def test_entries_that_are_neither_modules_nor_folders_are_passed_over(self):
        effect = self.bundle("Effect")
        with open(os.path.join(self.tree, "notes.txt"), "w") as f:
            f.write("notes\n")
        os.mkfifo(os.path.join(self.tree, "pipe"))
        result, files, _ = self.scan_tree()
        self.assertEqual(files, [effect])
        self.assertEqual(result.lines, [f"ok: {effect} (D)", self.summary(1, 1), self.written()])


class Links(SearchTest):
    def test_a_folder_reached_again_through_a_link_is_searched_once_and_the_first_path_in_name_order_kept(self):
        real = os.path.join(self.tree, "Real")
        self.bundle("Effect", folder=real)
        os.symlink("Real", os.path.join(self.tree, "Alias"))       # before Real in name order
        os.symlink("Real", os.path.join(self.tree, "Zlias"))       # after it
        result, files, _ = self.scan_tree()
        first = os.path.join(self.tree, "Alias", "Effect.vst3")
        self.assertEqual(files, [first])
        self.assertEqual(result.lines, [f"ok: {first} (D)", self.summary(1, 1), self.written()])

    def test_a_module_reached_by_a_link_is_listed_once_by_the_first_path_in_name_order(self):
        self.bundle("Effect", folder=os.path.join(self.tree, "B"))
        for folder in ["A", "C"]:
            os.makedirs(os.path.join(self.tree, folder))
            os.symlink("../B/Effect.vst3", os.path.join(self.tree, folder, "Effect.vst3"))
        result, files, _ = self.scan_tree()
        first = os.path.join(self.tree, "A", "Effect.vst3")
        self.assertEqual(files, [first])
        self.assertEqual(result.lines, [f"ok: {first} (D)", self.summary(1, 1), self.written()])

    def test_the_same_folder_given_twice_or_inside_another_given_is_searched_once(self):
        effect = self.bundle("Effect", folder=os.path.join(self.tree, "Vendor"))
        result, files, _ = self.scan_tree(self.tree, self.tree, os.path.join(self.tree, "Vendor"))
        self.assertEqual(files, [effect])
        self.assertEqual(result.lines, [f"ok: {effect} (D)", self.summary(1, 1), self.written()])

    def test_links_that_loop_end_the_search_at_once(self):
        effect = self.bundle("Effect", folder=os.path.join(self.tree, "Vendor"))
        os.symlink(".", os.path.join(self.tree, "here"))
        os.symlink("..", os.path.join(self.tree, "Vendor", "up"))
        os.symlink("b", os.path.join(self.tree, "a"))
        os.symlink("a", os.path.join(self.tree, "b"))
        os.symlink("self.vst3", os.path.join(self.tree, "self.vst3"))
        result, files, _ = self.scan_tree()
        self.assertEqual(files, [effect])
        self.assertEqual(result.lines, [f"ok: {effect} (D)", self.summary(1, 1), self.written()])
        self.assertLess(result.cpu_seconds, 2)

    def test_dangling_links_are_passed_over(self):
        effect = self.bundle("Effect")
        os.symlink("nowhere.vst3", os.path.join(self.tree, "Gone.vst3"))
        os.symlink("nowhere", os.path.join(self.tree, "gone"))
        result, files, _ = self.scan_tree()
        self.assertEqual(files, [effect])
        self.assertEqual(result.lines, [f"ok: {effect} (D)", self.summary(1, 1), self.written()])


class FoldersGiven(SearchTest):
    def test_a_folder_that_is_missing_or_not_a_folder_stops_the_run_before_anything_is_touched(self):
        effect = self.bundle("Effect")
        self.scan_tree()
        old_list, old_cache = self.read(self.list), self.read(self.cache)
        missing = os.path.join(self.dir, "missing")
        a_file = os.path.join(self.dir, "file")
        with open(a_file, "w") as f:
            f.write("a file\n")
        for operands, line in [([missing, self.tree], f"cannot read {missing}: No such file or directory"),
                               ([self.tree, a_file], f"{a_file} is neither a folder nor a VST3 module")]:
            for quiet in [[], ["-q"]]:
                with self.subTest(operands=operands, quiet=quiet):
                    result = self.run_folders([*quiet, "-o", self.list, *operands])
                    self.assertEqual((result.status, result.stdout, result.stderr), (1, b"", f"vst3scan-folders: {line}\n".encode()))
                    self.assertEqual((self.read(self.list), self.read(self.cache)), (old_list, old_cache))
        self.assertEqual(self.scan_tree()[1], [effect])

    def test_an_empty_tree_gives_an_empty_list(self):
        result, files, blacklisted = self.scan_tree()
        self.assertEqual((files, blacklisted), ([], []))
        self.assertEqual(self.read(self.list), EMPTY_LIST)
        self.assertEqual(result.lines, [f"vst3scan-folders: warning: no VST3 module found in {self.tree}",
                                        self.summary(0, 0), self.written()])


class Outcomes(SearchTest):
    def test_crash_hang_and_load_failure_of_fixture_modules(self):
        crash = self.bundle("CrashesOnEntry", name="Crash.vst3")
        hang = self.bundle("HangsOnEntry", name="Hang.vst3")
        fails = self.bundle("EntryFails", name="Fails.vst3")
        no_audio = self.bundle("NoAudioClass", name="NoAudio.vst3")
        effect = self.bundle("Effect")
        result, files, blacklisted = self.scan_tree(status=2)
        self.assertEqual(files, [effect])
        self.assertEqual(blacklisted, [crash, hang])
        self.assertEqual(sorted(result.lines[:5]), sorted([
            f"crashed (SIGSEGV): {crash} (D)", f"timed out after {LIMIT} s: {hang} (D)", f"failed: {fails} (D)",
            f"failed: {no_audio} (D)", f"ok: {effect} (D)"]))
        self.assertEqual(result.lines[5:], [
            self.summary(5, 1),
            f"vst3scan-folders: crashed (SIGSEGV): {crash}",
            f"vst3scan-folders: failed to load: {fails}: Contents/x86_64-linux/Fails.so: ModuleEntry returned false",
            f"vst3scan-folders: timed out after {LIMIT} s: {hang}" + longer(hang),
            f"vst3scan-folders: failed to load: {no_audio}: Contents/x86_64-linux/NoAudio.so: the factory has no audio"
            ' processor class ("Audio Module Class"); its 1 class: "Component Controller Class"',
            "vst3scan-folders: failed: 1 crashed, 1 timed out, 2 failed to load (--retry scans them again)",
            self.written()])


if __name__ == "__main__":
    unittest.main()
