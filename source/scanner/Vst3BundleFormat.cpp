// SPDX-License-Identifier: GPL-3.0-or-later
#include "Vst3BundleFormat.h"

#if JUCE_WINDOWS && JUCE_MAJOR_VERSION < 8

 #include "Reasons.h"
 #include "WatchedLoad.h"
 #include "common/BundleFiles.h"

// JUCE's scan of one binary, loaded from exactly this path, watched for why it gives nothing.
static void scanBinary (juce::VST3PluginFormat& format, juce::OwnedArray<juce::PluginDescription>& results,
                        const juce::File& binary, const juce::String& shownAs)
{
    scanWatched (binary, shownAs, [&, before = results.size()] {
        format.VST3PluginFormat::findAllTypesForFile (results, binary.getFullPathName());
        return results.size() > before;
    });
}

bool Vst3BundleFormat::fileMightContainThisPluginType (const juce::String& path)
{
    const auto file = juce::File::createFileWithoutCheckingPath (path);
    return file.hasFileExtension (".vst3") && file.exists();
}

void Vst3BundleFormat::findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results,
                                            const juce::String& path)
{
    if (! fileMightContainThisPluginType (path))
        return;

    const juce::File module (path);

    if (module.existsAsFile())
    {
        scanBinary (*this, results, module, module.getFileName());
        return;
    }

    const auto binaries = moduleBinaries (module);

    if (binaries.isEmpty())
        noteReason ("the bundle holds no entry named *.vst3");

    // JUCE 7 loads a module from exactly the path it is given, so each binary is scanned as a file of
    // its own; an entry that is a folder passes the quick test above but cannot be loaded.
    for (const auto& binary : binaries)
        scanBinary (*this, results, binary, nameInBundle (module, binary));
}

#endif
