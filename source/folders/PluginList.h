// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vst3scan_host/process/Expected.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** What vst3scan-folders keeps of a plug-in list it is about to replace: the entries of other
    plug-in formats, which are not its to change.
*/
struct ExistingList
{
    juce::OwnedArray<juce::XmlElement> otherPlugins;
    juce::StringArray otherBlacklisted;
    int vst3Entries = 0; // the VST3 plug-ins and blacklisted modules it holds, which the run replaces
    juce::MemoryBlock bytes;
};

/** A missing (or empty) file is an empty list; else a KNOWNPLUGINS document, or why not. */
vst3scan::Expected<ExistingList> readExistingList (const juce::File&);

/** The document and text KnownPluginList::createXml gives for these types and blacklisted paths,
    with the entries of other formats kept (but those whose file is a module the run describes: a
    VST3 module holds no other format's plug-in), sorted (by file, name and id; paths) so that the
    bytes depend only on what was found.
*/
juce::String createPluginList (const std::vector<juce::PluginDescription>& types,
                               const juce::StringArray& blacklisted,
                               const ExistingList& kept,
                               const std::function<bool (const juce::String& file)>& isDescribedModule);
