#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Interoperability suite: vst3scan on plug-ins written elsewhere, against Ardour's VST3 scanner.

Subjects: every bundle of Debian's zam-plugins (made with another framework's own VST3 code) and four
plug-ins built here with JUCE's VST3 client. For each plug-in class the scan report must agree with
what Ardour's scanner reads from the same module, a JUCE host must read the report back field for
field, and the scanner must leave standard error exactly as the plug-in leaves it.

Run by ctest, which names the built programs: VST3SCAN (the scanner), VST3SCAN_DESCRIPTION_READER
(PluginDescriptionReader) and VST3SCAN_JUCE_PLUGINS (the JUCE plug-ins' binaries, separated by ':').
"""

import json
import os
import pathlib
import re
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from support.outputs import TimesOfMaking
from support import runs

HERE = pathlib.Path (__file__).resolve().parent
TIMEOUT = 60
ARDOUR_LIBS = "/usr/lib/ardour7"
ARDOUR_SCANNER = ARDOUR_LIBS + "/ardour-vst3-scanner"
ZAM_DIR = pathlib.Path ("/usr/lib/vst3")

SCANNER = os.environ["VST3SCAN"]
READER = os.environ["VST3SCAN_DESCRIPTION_READER"]
JUCE_PLUGIN_BINARIES = os.environ["VST3SCAN_JUCE_PLUGINS"].split (":")

# Every VST3 bundle Debian's zam-plugins 4.1 installs, named here so that a missing one fails.
ZAM_PLUGINS = ["ZaMaximX2", "ZaMultiComp", "ZaMultiCompX2", "ZamAutoSat", "ZamComp", "ZamCompX2",
               "ZamDelay", "ZamDynamicEQ", "ZamEQ2", "ZamGEQ31", "ZamGate", "ZamGateX2", "ZamGrains",
               "ZamHeadX2", "ZamPhono", "ZamTube", "ZamVerb"]

# Where the two channel rules differ. JUCE counts the channels of the audio buses flagged active by
# default; Ardour's scanner logs every audio bus. Each entry names the audio buses of a plug-in that
# are not active by default, as (direction, bus index), with the reason; a plug-in not listed has
# every audio bus active by default. The suite checks this table against the buses' flags too.
INACTIVE_BUSES = {
    # DPF (the framework zam-plugins is built with) offers its side-chain input as an aux bus
    # that the host has to switch on.
    "ZamComp":      {("in", 1)},
    "ZamCompX2":    {("in", 1)},
    "ZamDynamicEQ": {("in", 1)},
    "ZamGate":      {("in", 1)},
    "ZamGateX2":    {("in", 1)},
    # Built so: side-chain input and third output ("Spare") declared inactive in BusesProperties.
    "InteropBuses": {("in", 1), ("out", 2)},
}

# What the plug-ins themselves write to standard error while they are loaded and initialised.
# The scanner adds nothing to it and takes nothing away.
CONVOLUTION_WARNING = b"convolution: samplerate mismatch preset:48000 host:44100\n"
PLUGIN_STDERR = {
    "ZamHeadX2": CONVOLUTION_WARNING * 6,
    "ZamVerb":   CONVOLUTION_WARNING * 6,
}

# Ardour's scanner makes every DPF plug-in add this line when it releases the component; JUCE's scan
# never does. The suite pins it so that the difference stays known.
DPF_RELEASE_WARNING = b"DPF warning: asked to delete component while audio processor still active (refcount 1)\n"

# What each JUCE-built plug-in was configured with in CMakeLists.txt.
JUCE_PLUGINS = {
    "InteropEffect": {"name": "Interop Effect", "category": "Fx|Delay", "version": "1.4.2"},
    "InteropSynth":  {"name": "Interop Synth & Co", "category": "Instrument|Synth", "version": "2.0.1"},
    "InteropMidi":   {"name": "Interop MIDI", "category": "Fx", "version": "0.9.0"},
    "InteropBuses":  {"name": "Interop Buses", "category": "Fx|Tools", "version": "3.1.0"},
}

PLUGIN_ATTRIBUTES = ["name", "format", "category", "manufacturer", "version", "file", "uniqueId",
                     "isInstrument", "fileTime", "infoUpdateTime", "numInputs", "numOutputs", "isShell",
                     "hasARAExtension", "uid"]


def run (argv, **kwargs):
    """Runs argv exactly as given (no shell), with a time limit, capturing both streams as bytes."""
    return runs.run (argv, timeout=TIMEOUT, **kwargs)


def java_hash (items):
    """JUCE's getHashForRange: v = v * 31 + (uint32) item, wrapping at 32 bits."""
    value = 0
    for item in items:
        value = (value * 31 + (item & 0xFFFFFFFF)) & 0xFFFFFFFF
    return value


def juce_ids (class_id_hex):
    """(uniqueId, uid) as JUCE derives them from a class id, written as the report writes them."""
    tuid = bytes.fromhex (class_id_hex)
    signed_chars = [b - 256 if b > 127 else b for b in tuid]
    longs = [int.from_bytes (tuid[i:i + 4], "big") for i in range (0, 16, 4)]   # FUID::getLong1..4
    return format (java_hash (longs), "x"), format (java_hash (signed_chars), "x")


class Scan:
    """One bundle scanned by both scanners, plus the bus flags read from the plug-in itself."""

    cache = {}

    @classmethod
    def of (cls, bundle):
        if bundle not in cls.cache:
            cls.cache[bundle] = cls (bundle)
        return cls.cache[bundle]

    def __init__ (self, bundle):
        self.bundle = bundle
        self.ours = run ([SCANNER, str (bundle)])
        self.ardour_log, self.ardour_classes, self.ardour_stderr = ardour_scan (bundle)
        buses = run ([sys.executable, str (HERE / "vst3_buses.py"), str (bundle)])
        self.flags = json.loads (buses.stdout) if buses.status == 0 else None

    def report (self):
        return ElementTree.fromstring (self.ours.stdout)


def ardour_scan (bundle, cwd=None):
    """Ardour's scanner on one bundle, in a private HOME: (verbose log, [VST3Info attributes], stderr)."""
    with tempfile.TemporaryDirectory() as home:
        environment = {"LD_LIBRARY_PATH": ARDOUR_LIBS, "HOME": home, "PATH": os.environ.get ("PATH", "")}
        result = run ([ARDOUR_SCANNER, "-f", "-v", str (bundle)], env=environment, cwd=cwd)
        if result.status != 0:
            raise AssertionError ("Ardour's scanner failed on %s: %r" % (bundle, result.stderr))
        caches = list (pathlib.Path (home, ".cache", "ardour7", "vst").glob ("*.v3i"))
        if len (caches) != 1:
            raise AssertionError ("Ardour's scanner wrote %d cache files for %s" % (len (caches), bundle))
        root = ElementTree.parse (caches[0]).getroot()
        classes = [dict (info.attrib, bundle=root.get ("bundle")) for info in root.iter ("VST3Info")]
        return result.stdout.decode(), classes, result.stderr


def ardour_audio_buses (log):
    """Per class, the audio buses Ardour's scanner logs: {(direction, index): channels}."""
    classes, buses, stream = [], None, None
    for line in log.splitlines():
        if re.search (r"\[Info\]: Class: \d+ ", line):
            buses = {}
            classes.append (buses)
        elif (m := re.search (r"VST3: media: (\w+) dir: (\w+) type: \w+ n_busses:", line)):
            stream = m.group (2) if m.group (1) == "kAudio" else None
        elif (m := re.search (r"VST3: - bus: (\d+) count: (\d+)", line)) and stream is not None:
            buses[({"kInput": "in", "kOutput": "out"}[stream], int (m.group (1)))] = int (m.group (2))
    return classes


def subjects():
    bundles = [(name, ZAM_DIR / (name + ".vst3")) for name in ZAM_PLUGINS]
    for library in JUCE_PLUGIN_BINARIES:
        bundle = pathlib.Path (library).resolve().parents[2]
        bundles.append ((bundle.stem, bundle))
    return bundles


class ScannersAgree (TimesOfMaking, unittest.TestCase):
    """Every class of every real plug-in: our description equals what Ardour's scanner read."""

    def test_every_class_matches_ardour (self):
        for name, bundle in subjects():
            with self.subTest (plugin=name):
                scan = Scan.of (bundle)
                self.assertEqual (scan.ours.status, 0, scan.ours.stdout)
                plugins = scan.report().findall ("PLUGIN")
                self.assertEqual (len (plugins), len (scan.ardour_classes))
                logged = ardour_audio_buses (scan.ardour_log)
                self.assertEqual (len (logged), len (plugins))
                inactive = INACTIVE_BUSES.get (name, set())

                for ours, ardour, buses in zip (plugins, scan.ardour_classes, logged):
                    unique_id, uid = juce_ids (ardour["uid"])
                    expected = {
                        "name": ardour["name"],
                        "format": "VST3",
                        "category": ardour["category"],
                        "manufacturer": ardour["vendor"],
                        "version": ardour["version"],
                        "file": str (bundle),
                        "uniqueId": unique_id,
                        "isInstrument": "1" if "instrument" in ardour["category"].lower() else "0",
                        "numInputs": str (sum (n for key, n in buses.items() if key[0] == "in" and key not in inactive)),
                        "numOutputs": str (sum (n for key, n in buses.items() if key[0] == "out" and key not in inactive)),
                        "isShell": "0",
                        "hasARAExtension": "0",
                        "uid": uid,
                    }
                    self.assertEqual ({key: ours.get (key) for key in expected}, expected)
                    self.assertEqual (list (ours.attrib), PLUGIN_ATTRIBUTES)

    def test_times_are_the_bundle_time_and_the_scan_time (self):
        for name, bundle in subjects():
            with self.subTest (plugin=name):
                scan = Scan.of (bundle)
                for ours in scan.report().findall ("PLUGIN"):
                    self.assertEqual (int (ours.get ("fileTime"), 16), int (bundle.stat().st_mtime) * 1000)
                    self.assertMadeInRun (ours.get ("infoUpdateTime"), scan.ours)

    def test_inactive_bus_table_matches_the_plugins_flags (self):
        for name, bundle in subjects():
            with self.subTest (plugin=name):
                scan = Scan.of (bundle)
                self.assertIsNotNone (scan.flags, "cannot read the buses of " + name)
                self.assertEqual ([c["cid"] for c in scan.flags], [a["uid"] for a in scan.ardour_classes])
                for flags, logged in zip (scan.flags, ardour_audio_buses (scan.ardour_log)):
                    audio = [b for b in flags["buses"] if b["media"] == "audio"]
                    self.assertEqual ({(b["direction"], b["index"]): b["channels"] for b in audio}, logged)
                    self.assertEqual ({(b["direction"], b["index"]) for b in audio if not b["defaultActive"]},
                                      INACTIVE_BUSES.get (name, set()))

    def test_juce_plugins_are_described_as_configured (self):
        built = {bundle.stem: bundle for _, bundle in subjects() if bundle.stem in JUCE_PLUGINS}
        self.assertEqual (sorted (built), sorted (JUCE_PLUGINS))
        for stem, configured in JUCE_PLUGINS.items():
            with self.subTest (plugin=stem):
                (ours,) = Scan.of (built[stem]).report().findall ("PLUGIN")
                self.assertEqual ({key: ours.get (key) for key in configured}, configured)
                self.assertEqual (ours.get ("manufacturer"), "Interop Works")

    def test_relative_path_is_reported_absolute_where_ardour_keeps_it_as_given (self):
        bundle = next (b for _, b in subjects() if b.stem == "InteropEffect")
        ours = run ([SCANNER, bundle.name], cwd=bundle.parent)
        self.assertEqual (ours.status, 0, ours.stdout)
        self.assertEqual (ElementTree.fromstring (ours.stdout).find ("PLUGIN").get ("file"), str (bundle))
        _, ardour, _ = ardour_scan (bundle.name, cwd=bundle.parent)
        self.assertEqual (ardour[0]["bundle"], bundle.name)


class StandardStreams (unittest.TestCase):
    """Standard output holds the report alone; standard error is the plug-in's own."""

    def test_standard_error_is_what_the_plugin_writes (self):
        for name, bundle in subjects():
            with self.subTest (plugin=name):
                self.assertEqual (Scan.of (bundle).ours.stderr, PLUGIN_STDERR.get (name, b""))

    def test_ardour_adds_a_dpf_warning_that_our_scan_does_not_cause (self):
        for name, bundle in subjects():
            with self.subTest (plugin=name):
                added = DPF_RELEASE_WARNING if name in ZAM_PLUGINS else b""
                self.assertEqual (Scan.of (bundle).ardour_stderr, PLUGIN_STDERR.get (name, b"") + added)

    def test_report_is_well_formed_for_xmllint (self):
        for name, bundle in subjects():
            with self.subTest (plugin=name):
                check = run (["xmllint", "--noout", "-"], input=Scan.of (bundle).ours.stdout)
                self.assertEqual ((check.status, check.stdout, check.stderr), (0, b"", b""))


class JuceHostReadsReport (unittest.TestCase):
    """JUCE's XmlDocument and PluginDescription::loadFromXml give back every field of the report."""

    def test_every_field_round_trips (self):
        for name, bundle in subjects():
            with self.subTest (plugin=name):
                scan = Scan.of (bundle)
                with tempfile.NamedTemporaryFile (suffix=".xml") as report:
                    report.write (scan.ours.stdout)
                    report.flush()
                    read = run ([READER, report.name])
                self.assertEqual (read.status, 0, read.stdout)
                descriptions = json.loads (read.stdout)
                elements = scan.report().findall ("PLUGIN")
                self.assertEqual (len (descriptions), len (elements))

                for d, e in zip (descriptions, elements):
                    hex32 = lambda value: format (value & 0xFFFFFFFF, "x")
                    flag = lambda value: "1" if value else "0"
                    self.assertEqual ({
                        "name": d["name"],
                        "descriptiveName": d["descriptiveName"],
                        "format": d["pluginFormatName"],
                        "category": d["category"],
                        "manufacturer": d["manufacturerName"],
                        "version": d["version"],
                        "file": d["fileOrIdentifier"],
                        "uniqueId": hex32 (d["uniqueId"]),
                        "isInstrument": flag (d["isInstrument"]),
                        "fileTime": format (d["lastFileModTime"], "x"),
                        "infoUpdateTime": format (d["lastInfoUpdateTime"], "x"),
                        "numInputs": str (d["numInputChannels"]),
                        "numOutputs": str (d["numOutputChannels"]),
                        "isShell": flag (d["hasSharedContainer"]),
                        "hasARAExtension": flag (d["hasARAExtension"]),
                        "uid": hex32 (d["deprecatedUid"]),
                    }, dict (e.attrib, descriptiveName=e.get ("descriptiveName", e.get ("name"))))


if __name__ == "__main__":
    unittest.main (verbosity=2)
