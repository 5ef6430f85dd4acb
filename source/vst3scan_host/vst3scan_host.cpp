// SPDX-License-Identifier: GPL-3.0-or-later
// The module's one translation unit, compiled into whatever links the module, with that target's
// JUCE configuration, as JUCE's own modules are.

#include "vst3scan_host.h"

#include "ScanOutcome.cpp"
#include "UntrustedXml.cpp"
#include "ModuleScan.cpp"
#include "OutOfProcessScanner.cpp"
#include "ScannerLocation.cpp"

#if JUCE_WINDOWS
 #include "process/ChildProcessWindows.cpp"
#else
 #include "process/ChildProcessPosix.cpp"
#endif
