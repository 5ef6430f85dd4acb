#pragma once

#include <juce_core/juce_core.h>

/** The VST3 modules in some folders, found by the rules of JUCE's VST3PluginFormat::searchPathsForPlugins,
    so that each path is the string a JUCE host's own search gives for it: an entry whose name ends
    in ".vst3" (any case) and exists is a module and is not searched; any other folder is searched,
    hidden ones too, symbolic links followed but not resolved in the path.

    Unlike JUCE, a folder reached a second time (through a symbolic link) is not searched again, so
    a loop of links ends; a module reached by a second path is not listed again; and entries are
    taken in name order, so the same tree always gives the same paths.
*/
struct FoundModules
{
    juce::StringArray modules;          // full paths, in the order found
    juce::StringArray missingFolders;   // folders given that are not folders
};

FoundModules findModules (const juce::Array<juce::File>& folders);
