// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a scan report the way a JUCE host does (XmlDocument, then PluginDescription::loadFromXml
// for each PLUGIN element) and prints the fields it got as JSON, one object per description.
// PluginDescription is compiled from JUCE's own source here, so that only juce_core is needed.

#include <juce_core/juce_core.h>

#include <juce_audio_processors/processors/juce_PluginDescription.h>
#include <juce_audio_processors/processors/juce_PluginDescription.cpp>

// The returned var takes a reference to the new DynamicObject and so owns it; nothing here deletes
// it. Properties keep the order they are set in, which is the order the JSON shows.
static juce::var fieldsOf (const juce::PluginDescription& d)
{
    auto* fields = new juce::DynamicObject();
    fields->setProperty ("name", d.name);
    fields->setProperty ("descriptiveName", d.descriptiveName);
    fields->setProperty ("pluginFormatName", d.pluginFormatName);
    fields->setProperty ("category", d.category);
    fields->setProperty ("manufacturerName", d.manufacturerName);
    fields->setProperty ("version", d.version);
    fields->setProperty ("fileOrIdentifier", d.fileOrIdentifier);
    // A signed 32-bit int, though the XML attribute holds hex digits: ffffffff there comes out as
    // -1 here.
    fields->setProperty ("uniqueId", d.uniqueId);
    fields->setProperty ("isInstrument", d.isInstrument);
    // Times go out as whole milliseconds since 1970, a plain number in the JSON.
    fields->setProperty ("lastFileModTime", d.lastFileModTime.toMilliseconds());
    fields->setProperty ("lastInfoUpdateTime", d.lastInfoUpdateTime.toMilliseconds());
    fields->setProperty ("numInputChannels", d.numInputChannels);
    fields->setProperty ("numOutputChannels", d.numOutputChannels);
    fields->setProperty ("hasSharedContainer", d.hasSharedContainer);
    fields->setProperty ("hasARAExtension", d.hasARAExtension);
    fields->setProperty ("deprecatedUid", d.deprecatedUid);
    return fields;
}

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fputs ("usage: PluginDescriptionReader REPORT.xml\n", stderr);
        return 2;
    }

    const juce::File report (argv[1]);
    juce::XmlDocument document (report);
    // Owns the whole tree, so it has to outlive the child pointers the loop below walks.
    const auto root = document.getDocumentElement();

    if (root == nullptr)
    {
        std::printf ("XML error: %s\n", document.getLastParseError().toRawUTF8());
        return 1;
    }

    juce::Array<juce::var> descriptions;

    for (auto* element : root->getChildIterator())
    {
        juce::PluginDescription description;

        // One child that will not load ends the run before any JSON is printed, so standard output
        // holds either the full array or a message with status 1. The root's own tag is not
        // checked.
        if (! description.loadFromXml (*element))
        {
            std::printf ("not a plug-in description: %s\n", element->getTagName().toRawUTF8());
            return 1;
        }

        descriptions.add (fieldsOf (description));
    }

    // True puts the array on one line; a root without children prints [].
    std::printf ("%s\n", juce::JSON::toString (juce::var (descriptions), true).toRawUTF8());
    return 0;
}
