#include "ModuleSearch.h"
#include "System.h"

#include <algorithm>
#include <set>

namespace
{

bool isModuleName (const juce::File& entry)
{
    return entry.hasFileExtension (".vst3");
}

/** Walks folders, remembering what it has seen: a folder or module reached again through a link is
    passed over.
*/
class ModuleSearch
{
public:
    FoundModules found;

    void addModule (const juce::File& module)
    {
        if (foundModules.insert (fileIdentity (module)).second)
            found.modules.add (module.getFullPathName());
    }

    void searchFolder (const juce::File& folder)
    {
        if (! visitedFolders.insert (fileIdentity (folder)).second)
            return;

        auto listing = listFolder (folder);
        listing.undecodable.sort (false);
        found.undecodable.addArray (listing.undecodable);

        std::sort (listing.entries.begin(), listing.entries.end(), [] (auto& a, auto& b) { return a.first < b.first; });

        for (const auto& [entry, isDirectory] : listing.entries)
        {
            if (isModuleName (entry))
                addModule (entry);
            else if (isDirectory)
                searchFolder (entry);
        }
    }

private:
    std::set<juce::String> visitedFolders, foundModules;
};

} // namespace

FoundModules findModules (const std::vector<SearchRoot>& roots)
{
    ModuleSearch search;

    for (const auto& root : roots)
    {
        if (root.isModule)
            search.addModule (root.file);
        else
            search.searchFolder (root.file);
    }

    return search.found;
}

bool isWithin (const juce::String& module, const std::vector<SearchRoot>& roots)
{
    return std::any_of (roots.begin(), roots.end(), [&] (const SearchRoot& root) {
        const auto& path = root.file.getFullPathName();
        return module == path || (! root.isModule && module.startsWith (juce::File::addTrailingSeparator (path)));
    });
}
