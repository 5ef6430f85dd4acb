#include "ModuleSearch.h"
#include "System.h"

#include <algorithm>
#include <set>
#include <vector>

namespace
{

/** Walks folders, remembering what it has seen: a folder or module reached again through a link is
    passed over.
*/
class ModuleSearch
{
public:
    FoundModules found;

    void searchFolder (const juce::File& folder)
    {
        if (! visitedFolders.insert (fileIdentity (folder)).second)
            return;

        // The directory's answer for each entry's kind saves a call for each; the path is the
        // folder's and the name, as JUCE's iterator makes it, without parsing it again.
        const auto prefix = juce::File::addTrailingSeparator (folder.getFullPathName());
        std::vector<std::pair<juce::File, bool>> entries;

        for (const auto& [name, isDirectory] : folderEntries (folder))
            entries.emplace_back (juce::File::createFileWithoutCheckingPath (prefix + name), isDirectory);

        std::sort (entries.begin(), entries.end(), [] (auto& a, auto& b) { return a.first < b.first; });

        for (const auto& [entry, isDirectory] : entries)
        {
            if (entry.hasFileExtension (".vst3"))
            {
                if (foundModules.insert (fileIdentity (entry)).second)
                    found.modules.add (entry.getFullPathName());
            }
            else if (isDirectory)
            {
                searchFolder (entry);
            }
        }
    }

private:
    std::set<juce::String> visitedFolders, foundModules;
};

} // namespace

FoundModules findModules (const juce::Array<juce::File>& folders)
{
    ModuleSearch search;

    for (const auto& folder : folders)
    {
        if (folder.isDirectory())
            search.searchFolder (folder);
        else
            search.found.missingFolders.add (folder.getFullPathName());
    }

    return search.found;
}
