// SPDX-License-Identifier: GPL-3.0-or-later
#include "PluginList.h"
#include "Documents.h"

#include <map>

namespace
{

// A BLACKLISTED entry is judged here by its id alone, so the suffix is what tells a VST3 module
// from another format's; case is ignored, so "A.VST3" counts too.
bool isVst3Path (const juce::String& path)
{
    return path.endsWithIgnoreCase (".vst3");
}

using SortKey = std::tuple<juce::String, juce::String, juce::uint32>;

// The id is parsed from hex and compared unsigned, so 7fffffff sorts before 80000000, which as a
// signed int would be negative and come first.
SortKey sortKey (const juce::XmlElement& e)
{
    return SortKey (e.getStringAttribute ("file"), e.getStringAttribute ("name"),
                    (juce::uint32) e.getStringAttribute ("uniqueId").getHexValue32());
}

} // namespace

vst3scan::Expected<ExistingList> readExistingList (const juce::File& file)
{
    ExistingList list;

    // Returned before any parsing: an empty file holds no root element and would otherwise be
    // refused as not a list.
    if (! file.exists() || file.getSize() == 0)
        return list;

    const auto notAList = "it is not a plug-in list";
    const auto root = readDocument (file, list.bytes, notAList);

    if (! root)
        return vst3scan::Failure { root.reason() };

    if (! (*root)->hasTagName ("KNOWNPLUGINS"))
        return vst3scan::Failure { notAList };

    for (auto* element : (*root)->getChildIterator())
    {
        // The order of the tests matters: the first two take what belongs to other formats, so a
        // PLUGIN or BLACKLISTED that reaches the third is VST3 and is only counted. A PLUGIN
        // without a format attribute is kept as another format's.
        if (element->hasTagName ("PLUGIN") && element->getStringAttribute ("format") != "VST3")
            list.otherPlugins.add (new juce::XmlElement (*element));
        else if (element->hasTagName ("BLACKLISTED") && ! isVst3Path (element->getStringAttribute ("id")))
            list.otherBlacklisted.add (element->getStringAttribute ("id"));
        else if (element->hasTagName ("PLUGIN") || element->hasTagName ("BLACKLISTED"))
            ++list.vst3Entries;
    }

    return list;
}

juce::String createPluginList (const std::vector<juce::PluginDescription>& types,
                               const juce::StringArray& blacklisted,
                               const ExistingList& kept,
                               const std::function<bool (const juce::String& file)>& isDescribedModule)
{
    // Two types JUCE takes for the same (file, ids) are one entry in a KnownPluginList (the fields
    // PluginDescription::isDuplicateOf compares): found in a map, as a search of the list is n².
    std::vector<juce::PluginDescription> unique;
    std::map<std::tuple<juce::String, int, int>, size_t> indexOf;

    for (const auto& type : types)
    {
        // The index stored is the one push_back is about to fill. A repeat leaves the map as it is
        // and overwrites the earlier type in place: A, B, A' gives A', B.
        const auto [at, isNew] = indexOf.emplace (std::make_tuple (type.fileOrIdentifier, type.deprecatedUid, type.uniqueId),
                                                  unique.size());

        if (isNew)
            unique.push_back (type);
        else
            unique[at->second] = type;
    }

    std::vector<std::unique_ptr<juce::XmlElement>> plugins;

    for (const auto& type : unique)
        plugins.push_back (type.createXml());

    for (const auto* other : kept.otherPlugins)
        if (! isDescribedModule (other->getStringAttribute ("file")))
            plugins.push_back (std::make_unique<juce::XmlElement> (*other));

    // Each key made once, not in every comparison (two string copies and a hex parse each time).
    std::vector<std::pair<SortKey, size_t>> order;

    for (size_t i = 0; i < plugins.size(); ++i)
        order.emplace_back (sortKey (*plugins[i]), i);

    // Only the keys are compared, so entries with equal keys stay in the order they were added,
    // described types before kept ones.
    std::stable_sort (order.begin(), order.end(), [] (auto& a, auto& b) { return a.first < b.first; });

    auto ids = blacklisted;
    ids.addArray (kept.otherBlacklisted);
    ids.removeDuplicates (false);
    ids.sort (false);

    juce::XmlElement root ("KNOWNPLUGINS");

    // Put in from the end: XmlElement::addChildElement walks the whole list each time.
    for (int i = ids.size(); --i >= 0;)
    {
        auto entry = std::make_unique<juce::XmlElement> ("BLACKLISTED");
        entry->setAttribute ("id", ids[i]);
        root.prependChildElement (entry.release());
    }

    // Prepended after the blacklist, so the plug-ins end up before it: plug-ins a, b and ids x, y
    // go in as y, x, b, a and read a, b, x, y. The root owns each released element, which leaves
    // null pointers in `plugins`.
    for (auto entry = order.rbegin(); entry != order.rend(); ++entry)
        root.prependChildElement (plugins[entry->second].release());

    return root.toString();
}
