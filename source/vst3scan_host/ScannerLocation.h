// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

namespace vst3scan
{

/** The vst3scan executable beside the running program (where vst3scan_bundle_scanner() in CMake
    copies it), else the one this module came with: installed with its package, or built with it by
    add_subdirectory. When neither exists, the one beside the program, which then fails to start.
*/
juce::File findScanner();

} // namespace vst3scan
