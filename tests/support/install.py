# SPDX-License-Identifier: GPL-3.0-or-later
"""What `cmake --install` lays out, on Linux and on Windows alike but for the programs' suffix."""

import os

# The host module and its package config come along for JUCE hosts that build against the install.
HOST_MODULE = ["ModuleScan.cpp", "ModuleScan.h", "OutOfProcessScanner.cpp", "OutOfProcessScanner.h",
               "UntrustedXml.cpp", "UntrustedXml.h", "process/ChildProcess.h", "process/ChildProcessPosix.cpp",
               "process/ChildProcessWindows.cpp", "process/Expected.h", "process/Utf8.h", "ScannerLocation.cpp", "ScannerLocation.h",
               "ScanOutcome.cpp", "ScanOutcome.h",
               "vst3scan_host.cpp", "vst3scan_host.h"]


def installed(program_suffix=""):
    """Every file an install holds, relative to its prefix, sorted."""
    return sorted([f"bin/vst3scan{program_suffix}", f"bin/vst3scan-folders{program_suffix}"]
                  + ["include/vst3scan/vst3scan_host/" + name for name in HOST_MODULE]
                  + ["lib/cmake/vst3scan/vst3scanConfig.cmake", "lib/cmake/vst3scan/vst3scanConfigVersion.cmake",
                     "lib/cmake/vst3scan/vst3scanBundleScanner.cmake",
                     "share/doc/vst3scan/COPYING", "share/doc/vst3scan/README.md", "share/man/man1/vst3scan.1",
                     "share/man/man1/vst3scan-folders.1", "share/vst3scan/vst3scan-folders.schema.json"])


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(parent, name), folder)
                  for parent, _, names in os.walk(folder) for name in names)
