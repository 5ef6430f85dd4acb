#include "ModuleSearch.h"
#include "System.h"

#include <set>

namespace
{

struct Search
{
    ModuleSearch result;
    std::set<juce::String> visitedFolders, foundModules;

    void searchFolder (const juce::File& folder)
    {
        if (! visitedFolders.insert (fileIdentity (folder)).second)
            return;

        juce::Array<juce::File> entries;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            entries.add (entry.getFile());

        entries.sort();

        for (const auto& entry : entries)
        {
            if (entry.hasFileExtension (".vst3") && entry.exists())
            {
                if (foundModules.insert (fileIdentity (entry)).second)
                    result.modules.add (entry.getFullPathName());
            }
            else if (entry.isDirectory())
            {
                searchFolder (entry);
            }
        }
    }
};

} // namespace

ModuleSearch findModules (const juce::Array<juce::File>& folders)
{
    Search search;

    for (const auto& folder : folders)
    {
        if (folder.isDirectory())
            search.searchFolder (folder);
        else
            search.result.missingFolders.add (folder.getFullPathName());
    }

    return search.result;
}
