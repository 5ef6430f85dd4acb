// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** JUCE's VST3PluginFormat as it treats bundle folders from JUCE 8 on; the scan format derives
    from it.

    JUCE 7 on Windows accepts only a single-file module: a bundle folder fails its quick test, and a
    module is loaded from the path itself. JUCE 8 accepts a ".vst3" path that exists, file or
    folder, and describes a folder from its module-information file when that is usable (which the
    scan format does before it gets here) or else by loading, in turn, every binary of the bundle.
    This class adds that for the older JUCE on Windows, and steps aside (it is JUCE's own
    VST3PluginFormat) on other systems and from JUCE 8 on.
*/
#if JUCE_WINDOWS && JUCE_MAJOR_VERSION < 8

class Vst3BundleFormat : public juce::VST3PluginFormat
{
public:
    /** True for a path with the ".vst3" extension at which a file or a folder exists. */
    bool fileMightContainThisPluginType (const juce::String& path) override;

    /** A file is loaded itself. For a folder, each of its binaries (moduleBinaries) is loaded in
        turn; one that cannot be loaded adds nothing, and each one that loads adds its descriptions,
        whose file and file time are those of that binary.
    */
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results,
                              const juce::String& path) override;
};

#else

using Vst3BundleFormat = juce::VST3PluginFormat;

#endif
