// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScannerLocation.h"

namespace vst3scan
{

juce::File findScanner()
{
#if JUCE_WINDOWS
    const char* name = "vst3scan.exe";
#else
    const char* name = "vst3scan";
#endif

    // On Linux the path of /proc/self/exe: the one JUCE gives as the executable is made from the
    // name it was started by, which is no path when the shell found it on PATH.
    const auto beside = juce::File::getSpecialLocation (juce::File::hostApplicationPath).getSiblingFile (name);

    if (beside.existsAsFile())
        return beside;

    // Set by the module's CMake target; a host that adds the module folder by other means has none.
#ifdef VST3SCAN_PACKAGED_SCANNER
    const juce::File packaged (juce::String::fromUTF8 (VST3SCAN_PACKAGED_SCANNER));

    if (packaged.existsAsFile())
        return packaged;
#endif

    return beside;
}

} // namespace vst3scan
