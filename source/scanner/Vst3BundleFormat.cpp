// SPDX-License-Identifier: GPL-3.0-or-later
#include "Vst3BundleFormat.h"

#if JUCE_WINDOWS && JUCE_MAJOR_VERSION < 8

 #include "common/BundleFiles.h"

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
        VST3PluginFormat::findAllTypesForFile (results, module.getFullPathName());
        return;
    }

    // JUCE 7 loads a module from exactly the path it is given, so each binary is scanned as a file of
    // its own; an entry that is a folder passes the quick test above but cannot be loaded.
    for (const auto& binary : moduleBinaries (module))
        VST3PluginFormat::findAllTypesForFile (results, binary.getFullPathName());
}

#endif
