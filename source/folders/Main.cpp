#include "ModuleSearch.h"
#include "Options.h"
#include "ParallelScan.h"
#include "PluginList.h"
#include "Progress.h"
#include "ScanCache.h"
#include "System.h"
#include "common/PluginArgument.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace
{

using Kind = vst3scan::ScanOutcome::Kind;

// Exit statuses, as --help gives them.
constexpr int allScanned = 0, failed = 1, someModulesFailed = 2, notWritten = 3;

int usageError (const juce::String& message)
{
    std::fputs (("vst3scan-folders: " + message + "\n" + usageText()).toRawUTF8(), stderr);
    return failed;
}

juce::Array<juce::File> foldersToSearch (const Options& options)
{
    juce::Array<juce::File> folders;

    if (options.folders.isEmpty())
    {
        const auto defaults = juce::VST3PluginFormat().getDefaultLocationsToSearch();

        for (int i = 0; i < defaults.getNumPaths(); ++i)
            folders.add (defaults[i]);
    }

    for (const auto& folder : options.folders)
        folders.add (juce::File::getCurrentWorkingDirectory().getChildFile (folder));

    return folders;
}

bool isFailure (Kind kind)
{
    return kind == Kind::failedToLoad || kind == Kind::crashed || kind == Kind::timedOut;
}

bool isBlacklisted (Kind kind)
{
    return kind == Kind::crashed || kind == Kind::timedOut;
}

// Each module's fingerprint, taken on several threads: a run that finds nothing changed spends most
// of its time waiting for the file system's answers.
std::vector<juce::String> fingerprintsOf (const juce::StringArray& modules, int threads)
{
    std::vector<juce::String> prints ((size_t) modules.size());
    std::atomic<int> next { 0 };

    const auto work = [&]
    {
        for (int i; (i = next++) < modules.size();)
            prints[(size_t) i] = moduleFingerprint (juce::File (modules[i]));
    };

    std::vector<std::thread> workers;

    for (int i = juce::jmin (threads, modules.size() / 64); --i > 0;)
        workers.emplace_back (work);

    work();

    for (auto& worker : workers)
        worker.join();

    return prints;
}

// Whether what is remembered of a module still holds for this run.
bool isStillValid (const CachedModule& cached, const juce::String& fingerprint, const Options& options)
{
    return cached.fingerprint == fingerprint && ! (options.retry && isFailure (cached.outcome));
}

struct Tally
{
    int plugins = 0;
    std::map<Kind, int> failures;
};

Tally tallyOf (const ScanCache& cache)
{
    Tally tally;

    for (const auto& [path, module] : cache.modules)
    {
        tally.plugins += (int) module.plugins.size();

        if (isFailure (module.outcome))
            ++tally.failures[module.outcome];
    }

    return tally;
}

juce::String failureSummary (const Tally& tally)
{
    juce::StringArray kinds;

    for (const auto& [kind, name] : { std::pair { Kind::crashed, "crashed" }, { Kind::timedOut, "timed out" },
                                      { Kind::failedToLoad, "failed to load" } })
        if (const auto n = tally.failures.count (kind) ? tally.failures.at (kind) : 0)
            kinds.add (juce::String (n) + " " + name);

    return kinds.joinIntoString (", ");
}

} // namespace

#if JUCE_WINDOWS
int wmain (int argc, wchar_t* argv[])
#else
int main (int argc, char* argv[])
#endif
{
    const auto commandLine = parseCommandLine (argumentsOf (argc, argv));

    switch (commandLine.action)
    {
        case CommandLine::Action::usageError: return usageError (commandLine.error);
        case CommandLine::Action::help:       std::fputs (helpText().toRawUTF8(), stdout); return allScanned;
        case CommandLine::Action::version:    std::fputs ("vst3scan-folders " VST3SCAN_VERSION "\n", stdout); return allScanned;
        case CommandLine::Action::scan:       break;
    }

    const auto& options = commandLine.options;
    installStopHandlers();

    Progress progress (options.quiet, 0, options.timeout);

    // Every child of this run is a scanner: what one leaves running comes back here and is killed.
    if (const auto kept = vst3scan::keepDescendantsInHand(); ! kept)
        progress.say ("warning: " + juce::String (kept.reason()));

    if (! options.scanner.existsAsFile())
    {
        progress.say ("scanner not found: " + options.scanner.getFullPathName());
        return failed;
    }

    // One run at a time on a cache: the system drops the lock when its holder dies.
    options.cache.getParentDirectory().createDirectory();
    const FileLock lock (options.cache.getSiblingFile (options.cache.getFileName() + ".lock"));

    if (! lock.isHeld())
    {
        progress.say ("another run holds the cache " + options.cache.getFullPathName() + ", or it cannot be locked");
        return failed;
    }

    auto cache = options.rescan ? vst3scan::Expected<ScanCache> (ScanCache {}) : readCache (options.cache);

    if (! cache)
    {
        progress.say ("cannot read the cache " + options.cache.getFullPathName() + ": " + cache.reason()
                      + " (--rescan starts afresh and replaces it)");
        return failed;
    }

    const auto outputFile = options.output.isEmpty() ? juce::File()
                                                     : juce::File::getCurrentWorkingDirectory().getChildFile (options.output);
    const auto existingList = outputFile == juce::File() ? vst3scan::Expected<ExistingList> (ExistingList {})
                                                         : readExistingList (outputFile);

    if (! existingList)
    {
        progress.say ("cannot read " + outputFile.getFullPathName() + ": " + existingList.reason() + ", and is left as it is");
        return failed;
    }

    // What is found now, and what of it the cache still describes.
    const auto search = findModules (foldersToSearch (options));

    for (const auto& folder : search.missingFolders)
        progress.say ("warning: no folder " + folder);

    const auto scannerPrint = scannerFingerprint (options.scanner);

    if (cache->scanner != scannerPrint)
        cache->modules.clear();

    ScanCache current { scannerPrint, {} };
    juce::StringArray toScan, fingerprints;

    const auto prints = fingerprintsOf (search.modules, options.jobs);

    for (int i = 0; i < search.modules.size(); ++i)
    {
        const auto& module = search.modules[i];
        const auto& fingerprint = prints[(size_t) i];
        const auto cached = cache->modules.find (module);

        if (cached != cache->modules.end())
        {
            const auto valid = isStillValid (cached->second, fingerprint, options);
            current.modules[module] = std::move (cached->second);

            if (valid)
                continue;
        }

        toScan.add (module);
        fingerprints.add (fingerprint);
    }

    // Nothing to scan and nothing gone: the cache file already says all there is, and writing it
    // again would be most of such a run's time.
    const bool cacheIsCurrent = toScan.isEmpty() && cache->scanner == scannerPrint
                                && current.modules.size() == cache->modules.size() && options.cache.existsAsFile();

    // Scan what changed, saving what was learned as it comes so that a killed run resumes.
    progress = Progress (options.quiet, toScan.size(), options.timeout);
    auto lastSave = std::chrono::steady_clock::now();
    bool unsaved = false;
    bool saveFailed = false;

    const auto save = [&]
    {
        saveFailed = ! writeCache (current, options.cache) || saveFailed;
        unsaved = false;
        lastSave = std::chrono::steady_clock::now();
    };

    const auto scanned = scanInParallel (options.scanner, toScan, options.jobs, options.timeout,
        [&] (ScanResult&& result)
        {
            const auto& module = toScan[result.index];
            progress.finished (module, result.outcome);

            if (result.outcome.kind == Kind::stopped)
                return;

            if (isRemembered (result.outcome.kind))
                current.modules[module] = { fingerprints[result.index], result.outcome.kind,
                                            result.outcome.detail, std::move (result.outcome.plugins) };
            else
                current.modules.erase (module);

            unsaved = true;
        },
        [&] (const std::vector<RunningScan>& running)
        {
            progress.waiting (running);

            if (unsaved && std::chrono::steady_clock::now() - lastSave >= std::chrono::seconds (1))
                save();
        });

    if (! scanned)
    {
        progress.say ("cannot start the scanner " + options.scanner.getFullPathName() + ": " + scanned.reason());
        return failed;
    }

    if (! cacheIsCurrent)
        save();

    if (const auto status = stopStatus())
    {
        progress.say ("stopped: what was scanned is saved in the cache, the list is left as it was");
        return saveFailed ? notWritten : status;
    }

    // The list: every type described, every module that crashed or hung blacklisted.
    std::vector<juce::PluginDescription> types;
    juce::StringArray blacklisted;

    for (const auto& [path, module] : current.modules)
    {
        types.insert (types.end(), module.plugins.begin(), module.plugins.end());

        if (isBlacklisted (module.outcome))
            blacklisted.add (path);
    }

    const auto text = createPluginList (types, blacklisted, *existingList);
    const juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
    bool listWritten = true;
    const auto listUnchanged = outputFile != juce::File() && bytes == existingList->bytes;

    if (outputFile == juce::File())
        listWritten = writeStandardOutput (bytes);
    else if (! listUnchanged)
        listWritten = replaceFileAtomically (outputFile, bytes);

    const auto tally = tallyOf (current);
    const auto found = search.modules.size();

    progress.tell (juce::String (found) + (found == 1 ? " module" : " modules") + " found: "
                   + juce::String (found - toScan.size()) + " from the cache, " + juce::String (toScan.size())
                   + " scanned; " + juce::String (tally.plugins) + " plug-ins listed");

    if (! tally.failures.empty())
        progress.tell ("failed: " + failureSummary (tally) + " (--retry scans them again)");

    if (saveFailed)
        progress.say ("cannot write the cache " + options.cache.getFullPathName());

    if (! listWritten)
    {
        progress.say ("cannot write the list to " + (outputFile == juce::File() ? juce::String ("standard output") : outputFile.getFullPathName()));
        return notWritten;
    }

    if (listUnchanged)
        progress.tell ("list unchanged: " + outputFile.getFullPathName());
    else
        progress.tell ("list written to " + (outputFile == juce::File() ? juce::String ("standard output") : outputFile.getFullPathName()));

    if (saveFailed)
        return notWritten;

    return tally.failures.empty() ? allScanned : someModulesFailed;
}
