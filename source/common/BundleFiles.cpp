// SPDX-License-Identifier: GPL-3.0-or-later
#include "BundleFiles.h"

#if JUCE_LINUX
 #include <sys/utsname.h>
#endif

// A path inside the bundle, joined without parsing it again: a folder scan asks for every module's.
static juce::File inside (const juce::File& bundle, std::initializer_list<juce::String> names)
{
    // Extends a copy of the bundle's path, one separator before each name: "/a/Foo.vst3" with
    // "Contents" and "moduleinfo.json" gives "/a/Foo.vst3/Contents/moduleinfo.json".
    auto path = bundle.getFullPathName();

    for (const auto& name : names)
        path << juce::File::getSeparatorChar() << name;

    return juce::File::createFileWithoutCheckingPath (path);
}

juce::Array<juce::File> moduleInfoFiles (const juce::File& bundle)
{
    return { inside (bundle, { "Contents", "Resources", "moduleinfo.json" }), inside (bundle, { "Contents", "moduleinfo.json" }) };
}

#if JUCE_WINDOWS
static void findModuleEntries (juce::Array<juce::File>& entries, const juce::File& folder)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();

        // The name is tested before the kind of entry, so a folder ending in ".vst3" is listed and
        // not entered. Swapping the tests would list what lies inside it instead.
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
    // Computed on the first call and kept for the process, so scanning many bundles calls uname
    // once. An x86_64 machine gives "x86_64-linux"; if uname fails, the name is just "-linux".
    static const auto machineFolder = [] {
        struct utsname names {};
        return juce::String (uname (&names) == 0 ? names.machine : "") + "-linux";
    }();

    binaries.add (inside (bundle, { "Contents", machineFolder, bundle.getFileNameWithoutExtension() + ".so" }));
#elif JUCE_WINDOWS
    findModuleEntries (binaries, bundle);
#else
    juce::ignoreUnused (bundle);
#endif

    return binaries;
}
