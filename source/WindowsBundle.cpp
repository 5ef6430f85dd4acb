#include "WindowsBundle.h"

#if JUCE_WINDOWS && JUCE_MAJOR_VERSION < 8

static void findModuleEntries (juce::Array<juce::File>& entries, const juce::File& folder)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();

        if (file.hasFileExtension (".vst3"))
            entries.add (file);
        else if (file.isDirectory())
            findModuleEntries (entries, file);
    }
}

bool WindowsBundleFormat::fileMightContainThisPluginType (const juce::String& path)
{
    const auto file = juce::File::createFileWithoutCheckingPath (path);
    return file.hasFileExtension (".vst3") && file.exists();
}

void WindowsBundleFormat::findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results,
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

    juce::Array<juce::File> entries;
    findModuleEntries (entries, module);

    // JUCE 7 loads a module from exactly the path it is given, so each entry is scanned as a file of
    // its own; an entry that is a folder passes the quick test above but cannot be loaded.
    for (const auto& entry : entries)
        VST3PluginFormat::findAllTypesForFile (results, entry.getFullPathName());
}

#endif
