# SPDX-License-Identifier: GPL-3.0-or-later
"""JUCE's own reading of a plug-in list, through ListProbe (tests/folders/ListProbe.cpp): what
KnownPluginList::recreateFromXml makes of it, and what a PluginDirectoryScanner asks about again."""

import os
import xml.etree.ElementTree as ElementTree

from support.outputs import attributes
from support.runs import run

PROBE = os.environ.get("VST3SCAN_LIST_PROBE")


class ListProbe:
    """For a unittest.TestCase."""

    def probe(self, *args):
        result = run([PROBE, *args])
        self.assertEqual((result.status, result.stderr), (0, b""))
        return result.stdout

    def recreated(self, list_path):
        """What KnownPluginList::recreateFromXml makes of the list: types (attribute lists) and blacklisted ids."""
        root = ElementTree.fromstring(self.probe("recreate", list_path))
        self.assertEqual(root.tag, "LISTPROBE")
        return ([attributes(e) for e in root if e.tag == "PLUGIN"],
                [e.get("id") for e in root if e.tag == "BLACKLISTED"])

    def rescanned(self, list_path, *folders):
        """The modules a JUCE PluginDirectoryScanner asks its scanner about, given the list."""
        return self.probe("rescan", list_path, *folders).decode().splitlines()
