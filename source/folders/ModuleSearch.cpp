// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModuleSearch.h"
#include "ScanCache.h"
#include "System.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <system_error>
#include <thread>

namespace
{

bool isModuleName (const juce::File& entry)
{
    return entry.hasFileExtension (".vst3");
}

/** Walks folders, remembering what it has seen: a folder reached again through a link is passed
    over. Modules are only named here: each is looked at later, on several threads.
*/
class ModuleSearch
{
public:
    FoundModules found;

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
                found.modules.add (entry.getFullPathName());
            else if (isDirectory)
                searchFolder (entry);
        }
    }

private:
    std::set<juce::String, PathOrder> visitedFolders;
};

struct ModuleLook
{
    juce::String identity, fingerprint;
};

std::vector<ModuleLook> lookAt (const juce::StringArray& modules, int threads)
{
    std::vector<ModuleLook> looks ((size_t) modules.size());
    std::atomic<int> next { 0 };

    const auto work = [&] {
        for (int i; (i = next++) < modules.size();)
        {
            auto& look = looks[(size_t) i];
            look.fingerprint = moduleFingerprint (juce::File (modules[i]), &look.identity);
        }
    };

    // A thread for every 32 modules: measured warm runs of 217 modules were fastest so, a third
    // slower with all on one.
    std::vector<std::thread> workers;

    // Fewer, or none but this one, when the system has no more threads to give.
    try
    {
        for (int i = juce::jmin (threads, modules.size() / 32); --i > 0;)
            workers.emplace_back (work);
    }
    catch (const std::system_error&)
    {
    }

    work();

    for (auto& worker : workers)
        worker.join();

    return looks;
}

vst3scan::Failure cannotRead (const juce::File& file, const std::string& why)
{
    return vst3scan::Failure ("cannot read " + file.getFullPathName() + ": " + why);
}

SearchRoots standardRoots()
{
    const auto defaults = juce::VST3PluginFormat().getDefaultLocationsToSearch();
    SearchRoots standard;
    juce::StringArray missing;

    for (int i = 0; i < defaults.getNumPaths(); ++i)
    {
        if (defaults[i].exists())
            standard.roots.push_back ({ defaults[i], false });
        else
            missing.add (defaults[i].getFullPathName());
    }

    if (standard.roots.empty())
        standard.warning = "warning: none of the standard VST3 folders exists: " + missing.joinIntoString (", ");

    return standard;
}

} // namespace

vst3scan::Expected<SearchRoots> searchRootsOf (const juce::StringArray& operands)
{
    if (operands.isEmpty())
    {
        auto standard = standardRoots();

        for (const auto& root : standard.roots)
            if (const auto readable = readablePath (root.file); ! readable)
                return cannotRead (root.file, readable.reason());

        return standard;
    }

    SearchRoots named;
    named.named = true;

    for (const auto& operand : operands)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (operand);
        const auto kind = readablePath (file);

        if (! kind)
            return cannotRead (file, kind.reason());

        // A module named by itself follows the search's own rule, a name ending in .vst3; but the
        // standard user folder ~/.vst3 is named so too, and is a folder to search.
        const auto isModule = file.hasFileExtension (".vst3") && file.getFileName().length() > 5;

        if (*kind != FileKind::folder && ! isModule)
            return vst3scan::Failure (file.getFullPathName() + " is neither a folder nor a VST3 module");

        named.roots.push_back ({ file, isModule });
    }

    return named;
}

FoundModules findModules (const std::vector<SearchRoot>& roots, int threads)
{
    ModuleSearch search;

    for (const auto& root : roots)
    {
        if (root.isModule)
            search.found.modules.add (root.file.getFullPathName());
        else
            search.searchFolder (root.file);
    }

    const auto looks = lookAt (search.found.modules, threads);
    std::set<juce::String, PathOrder> seen;
    FoundModules found;
    found.undecodable = std::move (search.found.undecodable);

    // A module reached again by another path (the same file) is listed where it was first reached.
    for (int i = 0; i < search.found.modules.size(); ++i)
    {
        const auto& look = looks[(size_t) i];

        if (look.identity.isEmpty() || seen.insert (look.identity).second)
        {
            found.modules.add (search.found.modules[i]);
            found.fingerprints.push_back (look.fingerprint);
        }
    }

    return found;
}

bool isWithin (const juce::String& module, const std::vector<SearchRoot>& roots)
{
    return std::any_of (roots.begin(), roots.end(), [&] (const SearchRoot& root) {
        const auto& path = root.file.getFullPathName();
        return module == path || (! root.isModule && module.startsWith (juce::File::addTrailingSeparator (path)));
    });
}

juce::StringArray foldersWithoutModules (const std::vector<SearchRoot>& roots, const FoundModules& found)
{
    juce::StringArray empty;

    for (const auto& root : roots)
        if (! root.isModule
            && std::none_of (found.modules.begin(), found.modules.end(), [&] (auto& m) { return isWithin (m, { root }); }))
            empty.add (root.file.getFullPathName());

    return empty;
}
