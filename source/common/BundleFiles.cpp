#include "BundleFiles.h"

#if JUCE_LINUX
 #include <sys/utsname.h>
#endif

juce::Array<juce::File> moduleInfoFiles (const juce::File& bundle)
{
    return { bundle.getChildFile ("Contents/Resources/moduleinfo.json"), bundle.getChildFile ("Contents/moduleinfo.json") };
}

#if JUCE_WINDOWS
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
#endif

juce::Array<juce::File> moduleBinaries (const juce::File& bundle)
{
    juce::Array<juce::File> binaries;

#if JUCE_LINUX
    struct utsname names {};
    const juce::String machine (uname (&names) == 0 ? names.machine : "");

    binaries.add (bundle.getChildFile ("Contents")
                      .getChildFile (machine + "-linux")
                      .getChildFile (bundle.getFileNameWithoutExtension() + ".so"));
#elif JUCE_WINDOWS
    findModuleEntries (binaries, bundle);
#else
    juce::ignoreUnused (bundle);
#endif

    return binaries;
}
