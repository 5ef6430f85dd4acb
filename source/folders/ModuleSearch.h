// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

#include "vst3scan_host/process/Expected.h"

/** A path the run looks at: a folder to search, or a module named by itself. */
struct SearchRoot
{
    juce::File file;
    bool isModule = false;
};

/** Where a run looks: the folders and modules named, each checked before anything is touched; none
    named, the standard VST3 folders that exist, as missing ones are the usual case (with a warning
    when none does). Or why a path named cannot be looked at.
*/
struct SearchRoots
{
    std::vector<SearchRoot> roots;
    bool named = false; // given on the command line, not the standard folders
    juce::String warning;
};

vst3scan::Expected<SearchRoots> searchRootsOf (const juce::StringArray& operands);

/** The VST3 modules in some folders, found by the rules of JUCE's VST3PluginFormat::searchPathsForPlugins,
    so that each path is the string a JUCE host's own search gives for it: an entry whose name ends
    in ".vst3" (any case) and exists is a module and is not searched; any other folder is searched,
    hidden ones too, symbolic links followed but not resolved in the path. A module named by itself
    is taken as it is.

    Unlike JUCE, a folder reached a second time (through a symbolic link) is not searched again, so
    a loop of links ends; a module reached by a second path is not listed again; entries are taken
    in name order, so the same tree always gives the same paths; and an entry whose name is not
    valid UTF-8 is passed over, as no path string can name it.
*/
struct FoundModules
{
    juce::StringArray modules;              // full paths, in the order found
    std::vector<juce::String> fingerprints; // of each module, as moduleFingerprint gives it
    juce::StringArray undecodable;          // modules and folders passed over for their names, escaped (\xNN)
};

/** The modules under the roots and their fingerprints, the files looked at on up to `threads`
    threads: a run that finds nothing changed spends most of its time waiting for the file system.
*/
FoundModules findModules (const std::vector<SearchRoot>& roots, int threads);

/** Whether a module path is one of the roots or lies under a folder among them. */
bool isWithin (const juce::String& module, const std::vector<SearchRoot>& roots);

/** The folders among the roots under which no module was found. */
juce::StringArray foldersWithoutModules (const std::vector<SearchRoot>& roots, const FoundModules& found);
