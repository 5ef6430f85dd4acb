// SPDX-License-Identifier: GPL-3.0-or-later
#include "WatchedLoad.h"
#include "Reasons.h"
#include "WatchedLoadSystem.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// The category of the classes JUCE describes: audio processors.
static constexpr const char* audioProcessorCategory = "Audio Module Class";

WatchedLoad::WatchedLoad (const juce::File& file, const juce::String& name)
    : binary (file), shownAs (name), handle (openModule (file, loadError))
{
}

WatchedLoad::~WatchedLoad()
{
    if (handle != nullptr)
        closeModule (handle);
}

void WatchedLoad::noteIfNothing (bool described)
{
    if (! described)
        noteReason (whyNothing());
}

juce::String WatchedLoad::whyNothing()
{
    if (handle == nullptr)
        return shownAs + ": " + loadError;

    using GetFactory = Steinberg::IPluginFactory*(PLUGIN_API*) ();
    const auto getFactory = (GetFactory) findSymbol (handle, "GetPluginFactory");
    const auto hasEntry = findSymbol (handle, moduleEntryName) != nullptr;

    if (getFactory == nullptr)
        return shownAs + " exports no GetPluginFactory";

#if JUCE_MAJOR_VERSION >= 8
    // JUCE 8 calls the module's exit function and closes it within its scan: nothing of the module
    // may be called after that, and whether JUCE still holds it says nothing.
    juce::ignoreUnused (hasEntry);
    return shownAs + ": " + moduleEntryName + " returned false, or no audio processor class of its factory could be described";
#else
    // JUCE closed its handle when the entry returned false: the module is then loaded through this
    // one alone, and closing it unloads the module, as JUCE's close would have.
    closeModule (handle);
    handle = reopenIfLoaded (binary);

    if (handle == nullptr)
        return shownAs + ": " + (hasEntry ? juce::String (moduleEntryName) + " returned false" : juce::String ("unloaded by JUCE"));

    // The factory is the module's own (an SDK module returns the same one with a reference added):
    // it has been made and asked by JUCE already.
    auto* factory = getFactory();

    if (factory == nullptr)
        return shownAs + ": GetPluginFactory returned no factory";

    const auto classes = describeFactoryClasses (*factory);
    factory->release();
    return shownAs + ": " + classes;
#endif
}

juce::String describeFactoryClasses (Steinberg::IPluginFactory& factory)
{
    // A factory may claim any count; JUCE asked for every class already, this asks for a few thousand.
    const auto count = juce::jlimit (0, 4096, (int) factory.countClasses());
    std::vector<std::pair<std::string, int>> categories;
    int audioClasses = 0;

    for (int i = 0; i < count; ++i)
    {
        Steinberg::PClassInfo info {};
        factory.getClassInfo (i, &info);

        // Not always terminated: a category may fill its field.
        const std::string category (info.category, strnlen (info.category, sizeof (info.category)));

        if (category == audioProcessorCategory)
            ++audioClasses;

        auto known = std::find_if (categories.begin(), categories.end(), [&] (const auto& c) { return c.first == category; });

        if (known == categories.end())
            categories.emplace_back (category, 1);
        else
            ++known->second;
    }

    const auto classes = [] (int n) { return juce::String (n) + (n == 1 ? " class" : " classes"); };

    if (count == 0)
        return "the factory has no classes";

    if (audioClasses > 0)
        return "none of the factory's " + juce::String (audioClasses) + " audio processor "
            + (audioClasses == 1 ? "class" : "classes") + " could be created and initialised";

    juce::StringArray listed;

    for (const auto& [category, n] : categories)
        listed.add ((n > 1 ? juce::String (n) + " " : juce::String()) + juce::String::fromUTF8 (category.data(), (int) category.size()).quoted());

    return "the factory has no audio processor class (\"" + juce::String (audioProcessorCategory) + "\"); its "
        + classes (count) + ": " + listed.joinIntoString (", ");
}
