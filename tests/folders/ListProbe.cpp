// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a plug-in list the way a JUCE host does and prints what the host makes of it, for the
// vst3scan-folders suite:
//
//   ListProbe recreate LIST
//       juce::parseXML, then KnownPluginList::recreateFromXml; prints one XML document, LISTPROBE,
//       holding each type's PluginDescription::createXml() (sorted by file, name and uniqueId) and
//       then a BLACKLISTED element for each blacklisted id (sorted).
//
//   ListProbe rescan LIST FOLDER...
//       the list recreated as above, with a KnownPluginList::CustomScanner that only records what
//       it is asked for, then juce::PluginDirectoryScanner with a VST3PluginFormat over the
//       folders (recursive, no dead-man's-pedal file), scanNextFile (true, name) until it returns
//       false; prints each identifier the custom scanner was asked for, one a line, in the order
//       asked.
//
// Status 0 when the list was read, 1 when it could not be, 2 on a usage error.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>

namespace
{

struct RecordingScanner final : juce::KnownPluginList::CustomScanner
{
    explicit RecordingScanner (juce::StringArray& a) : asked (a) {}

    bool findPluginTypesFor (juce::AudioPluginFormat&, juce::OwnedArray<juce::PluginDescription>&,
                             const juce::String& fileOrIdentifier) override
    {
        asked.add (fileOrIdentifier);
        return true; // not blacklisted, and no types: as if the module had failed to load
    }

    juce::StringArray& asked;
};

bool recreate (juce::KnownPluginList& list, const juce::String& path)
{
    const auto xml = juce::parseXML (juce::File::getCurrentWorkingDirectory().getChildFile (path));

    if (xml == nullptr)
    {
        std::fprintf (stderr, "ListProbe: %s is not an XML document\n", path.toRawUTF8());
        return false;
    }

    list.recreateFromXml (*xml);
    return true;
}

void write (const juce::String& text)
{
    std::fwrite (text.toRawUTF8(), 1, text.getNumBytesAsUTF8(), stdout);
}

int printList (const juce::String& path)
{
    juce::KnownPluginList list;

    if (! recreate (list, path))
        return 1;

    auto types = list.getTypes();

    std::stable_sort (types.begin(), types.end(), [] (const auto& a, const auto& b) {
        return std::make_tuple (a.fileOrIdentifier, a.name, (juce::uint32) a.uniqueId)
            < std::make_tuple (b.fileOrIdentifier, b.name, (juce::uint32) b.uniqueId);
    });

    auto blacklisted = list.getBlacklistedFiles();
    blacklisted.sort (false);

    juce::XmlElement root ("LISTPROBE");

    for (const auto& type : types)
        root.addChildElement (type.createXml().release());

    for (const auto& id : blacklisted)
        root.createNewChildElement ("BLACKLISTED")->setAttribute ("id", id);

    write (root.toString());
    return 0;
}

int rescan (const juce::String& path, const juce::StringArray& folders)
{
    juce::KnownPluginList list;

    if (! recreate (list, path))
        return 1;

    juce::StringArray asked;
    list.setCustomScanner (std::make_unique<RecordingScanner> (asked));

    juce::FileSearchPath searchPath;

    for (const auto& folder : folders)
        searchPath.add (juce::File::getCurrentWorkingDirectory().getChildFile (folder));

    juce::VST3PluginFormat format;

    {
        juce::PluginDirectoryScanner scanner (list, format, searchPath, true, juce::File(), false);
        juce::String name;

        while (scanner.scanNextFile (true, name))
        {
        }
    }

    for (const auto& identifier : asked)
        write (identifier + "\n");

    return 0;
}

} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    if (arguments.size() == 2 && arguments[0] == "recreate")
        return printList (arguments[1]);

    if (arguments.size() >= 3 && arguments[0] == "rescan")
    {
        juce::StringArray folders (arguments);
        folders.removeRange (0, 2);
        return rescan (arguments[1], folders);
    }

    std::fputs ("usage: ListProbe recreate LIST\n"
                "       ListProbe rescan LIST FOLDER...\n",
                stderr);
    return 2;
}
