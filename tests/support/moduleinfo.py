# SPDX-License-Identifier: GPL-3.0-or-later
"""The module-information file the suites describe bundles from (moduleinfo.json), in parts a test
can change or leave out: one plug-in, Acme Synth, with its controller. The same file on Linux and on
Windows, where only the description made of it differs."""

# The parts of a module-information file, in the form the SDK's own writer gives it, trailing commas and all.
HEAD = """\
  "Name": "Example",
  "Version": "2.1.0",
"""

FACTORY_INFO = """\
  "Factory Info": {
    "Vendor": "Acme Audio",
    "URL": "https://acme.example",
    "E-Mail": "mailto:info@acme.example",
    "Flags": {
      "Unicode": true,
      "Classes Discardable": false,
      "Component Non Discardable": false,
    },
  },
"""

COMPATIBILITY = """\
  "Compatibility": [
    {
      "New": "B9F9ADE1CD9C4B6DA57E61E3123535FD",
      "Old": [
        "0123456789ABCDEF0123456789ABCDEF",
      ],
    },
  ],
"""

SYNTH = """\
    {
      "CID": "B9F9ADE1CD9C4B6DA57E61E3123535FD",
      "Category": "Audio Module Class",
      "Name": "Acme Synth",
      "Vendor": "Acme Class Vendor",
      "Version": "2.1.0",
      "SDKVersion": "VST 3.7.9",
      "Sub Categories": [
        "Instrument",
        "Synth",
      ],
      "Class Flags": 1,
      "Cardinality": 2147483647,
      "Snapshots": [
        {
          "Scale Factor": 1,
          "Path": "Contents/Resources/Snapshots/B9F9ADE1CD9C4B6DA57E61E3123535FD_snapshot.png",
        },
      ],
    },
"""

CONTROLLER = """\
    {
      "CID": "C0C0C0C0C0C0C0C0C0C0C0C0C0C0C0C0",
      "Category": "Component Controller Class",
      "Name": "Acme Synth Controller",
      "Vendor": "Acme Class Vendor",
      "Version": "2.1.0",
      "SDKVersion": "VST 3.7.9",
      "Class Flags": 0,
      "Cardinality": 2147483647,
    },
"""


def module_info(classes=(SYNTH, CONTROLLER), head=HEAD, factory=FACTORY_INFO, compatibility=COMPATIBILITY):
    return "{\n" + head + factory + compatibility + '  "Classes": [\n' + "".join(classes) + "  ],\n}\n"


MODULE_INFO = module_info()
