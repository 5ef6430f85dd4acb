# SPDX-License-Identifier: GPL-3.0-or-later
"""What the programs print, as the tests write it out and read it back: the scanner's report, the
plug-in list, and the time each description was made (infoUpdateTime), which only the run that made
it can tell."""

import os
import re
import xml.etree.ElementTree as ElementTree

from support.runs import run

LIST_HEADER = b'<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n'
EMPTY_LIST = LIST_HEADER + b"<KNOWNPLUGINS/>\r\n"


def report(plugins, newline="\n"):
    """The scanner's report around the given PLUGIN lines, written with LF: JUCE writes CR LF, and the
    scanner adds one LF of its own after the document. Where standard output is in text mode
    (Windows), each LF arrives as newline, CR LF."""
    text = '<?xml version="1.0" encoding="UTF-8"?>\n\n<SCAN_RESULT>\n' + plugins.strip("\n") + "\n</SCAN_RESULT>\n"
    return (text.replace("\n", "\r\n") + "\n").replace("\n", newline).encode()


def list_text(body):
    """The plug-in list around these lines, written with LF: JUCE writes CR LF, and ends the document
    with one."""
    return LIST_HEADER + ("<KNOWNPLUGINS>\n" + body.strip("\n") + "\n</KNOWNPLUGINS>\n").replace("\n", "\r\n").encode()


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


def scanner_descriptions(module, scanner=None):
    """The PLUGIN elements (attribute lists) the scanner itself prints for one module."""
    result = run([scanner or os.environ["VST3SCAN"], module])
    assert result.status == 0, (result.status, result.stdout)
    root = ElementTree.fromstring(result.stdout)
    assert root.tag == "SCAN_RESULT", root.tag
    return [attributes(e) for e in root]


class TimesOfMaking:
    """For a unittest.TestCase: each description's time of making checked against the run (a Result)
    that made it."""

    def assertMadeInRun(self, made, result):
        """Checks that the time made, an infoUpdateTime's hexadecimal text, lies within the run."""
        made = int(made, 16)
        self.assertTrue(result.started_ms <= made <= result.ended_ms, f"infoUpdateTime {made} outside the run")

    def maskTimesOfMaking(self, data, result):
        """Checks that every infoUpdateTime in the bytes lies within the run and writes it as {now};
        a short one (0, say, in a list a test wrote) is left as it is."""
        def made_in_run(match):
            self.assertMadeInRun(match.group(1).decode(), result)
            return b'infoUpdateTime="{now}"'
        return re.sub(rb'infoUpdateTime="([0-9a-f]{6,})"', made_in_run, data)
