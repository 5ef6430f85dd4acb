#include "PluginList.h"

namespace
{

bool isVst3Path (const juce::String& path)
{
    return path.endsWithIgnoreCase (".vst3");
}

auto sortKey (const juce::XmlElement& e)
{
    return std::make_tuple (e.getStringAttribute ("file"), e.getStringAttribute ("name"),
                            (juce::uint32) e.getStringAttribute ("uniqueId").getHexValue32());
}

} // namespace

std::optional<ExistingList> readExistingList (const juce::File& file)
{
    ExistingList list;

    if (! file.exists() || file.getSize() == 0)
        return list;

    if (! file.loadFileAsData (list.bytes))
        return {};

    const auto root = juce::parseXML (list.bytes.toString());

    if (root == nullptr || ! root->hasTagName ("KNOWNPLUGINS"))
        return {};

    for (auto* element : root->getChildIterator())
    {
        if (element->hasTagName ("PLUGIN") && element->getStringAttribute ("format") != "VST3")
            list.otherPlugins.add (new juce::XmlElement (*element));
        else if (element->hasTagName ("BLACKLISTED") && ! isVst3Path (element->getStringAttribute ("id")))
            list.otherBlacklisted.add (element->getStringAttribute ("id"));
    }

    return list;
}

juce::String createPluginList (const std::vector<juce::PluginDescription>& types,
                               const juce::StringArray& blacklisted,
                               const ExistingList& kept)
{
    // Two types JUCE takes for the same (file, ids) are one entry in a KnownPluginList.
    std::vector<juce::PluginDescription> unique;

    for (const auto& type : types)
    {
        const auto same = std::find_if (unique.begin(), unique.end(), [&] (auto& u) { return u.isDuplicateOf (type); });

        if (same != unique.end())
            *same = type;
        else
            unique.push_back (type);
    }

    std::vector<std::unique_ptr<juce::XmlElement>> plugins;

    for (const auto& type : unique)
        plugins.push_back (type.createXml());

    for (const auto* other : kept.otherPlugins)
        plugins.push_back (std::make_unique<juce::XmlElement> (*other));

    std::stable_sort (plugins.begin(), plugins.end(), [] (auto& a, auto& b) { return sortKey (*a) < sortKey (*b); });

    auto ids = blacklisted;
    ids.addArray (kept.otherBlacklisted);
    ids.removeDuplicates (false);
    ids.sort (false);

    juce::XmlElement root ("KNOWNPLUGINS");

    for (auto& plugin : plugins)
        root.addChildElement (plugin.release());

    for (const auto& id : ids)
        root.createNewChildElement ("BLACKLISTED")->setAttribute ("id", id);

    return root.toString();
}

bool replaceFileAtomically (const juce::File& file, const juce::MemoryBlock& bytes)
{
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk() || ! out.write (bytes.getData(), bytes.getSize()))
            return false;

        out.flush(); // fsync on POSIX

        if (out.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}
