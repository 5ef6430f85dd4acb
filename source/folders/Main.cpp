#include "ModuleSearch.h"
#include "Options.h"
#include "ParallelScan.h"
#include "PluginList.h"
#include "Progress.h"
#include "ScanCache.h"
#include "System.h"
#include "common/BundleFiles.h"
#include "common/PluginArgument.h"

#include <atomic>
#include <cstdio>
#include <future>
#include <thread>

namespace
{

using Kind = vst3scan::ScanOutcome::Kind;
using vst3scan::Expected;
using vst3scan::Failure;

// Exit statuses, as --help gives them.
constexpr int allScanned = 0, cannotRun = 1, someModulesFailed = 2, notWritten = 3;

/** What the run starts from: what earlier runs learned, and the list it is to replace (read once the
    plan shows it must be). */
struct StartingPoint
{
    ScanCache cache;
    ExistingList list;
};

/** What the run is to do: the modules found, what is known of each, and which to scan. */
struct Plan
{
    FoundModules found;
    ScanCache known;                        // what the cache is to hold: every module found, as far as known
    juce::StringArray toScan, fingerprints; // the slowest first, as far as can be told
    bool cacheIsCurrent = false;            // the cache file already holds all of `known`
    bool listIsCurrent = false;             // the list file is the one last written from `known`, untouched since
};

/** How the scans went: whether the scanner could be started, and whether the cache was saved. */
struct Scanning
{
    Expected<> started, cacheSaved;
};

enum class ListChange { written, unchanged };

int answerWithoutScanning (const CommandLine& commandLine)
{
    switch (commandLine.action)
    {
        case CommandLine::Action::usageError:
            std::fputs (("vst3scan-folders: " + commandLine.error + "\n" + usageText()).toRawUTF8(), stderr);
            return cannotRun;

        case CommandLine::Action::help:
            std::fputs (helpText().toRawUTF8(), stdout);
            return allScanned;

        case CommandLine::Action::version:
            std::fputs ("vst3scan-folders " VST3SCAN_VERSION "\n", stdout);
            return allScanned;

        case CommandLine::Action::scan:
            break;
    }

    return allScanned;
}

juce::File listFileOf (const Options& options)
{
    return options.output.isEmpty() ? juce::File() : juce::File::getCurrentWorkingDirectory().getChildFile (options.output);
}

juce::String listName (const juce::File& listFile)
{
    return listFile == juce::File() ? juce::String ("standard output") : listFile.getFullPathName();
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

// One run at a time on a cache: the system drops the lock when its holder dies.
FileLock lockCache (const juce::File& cache)
{
    cache.getParentDirectory().createDirectory();
    return FileLock (cache.getSiblingFile (cache.getFileName() + ".lock"));
}

Expected<StartingPoint> readStartingPoint (const Options& options)
{
    StartingPoint start;

    auto cache = readCache (options.cache);

    // --rescan takes from a cache it can read only how long each module took, to start the slowest first.
    if (! cache && ! options.rescan)
        return Failure { ("cannot read the cache " + options.cache.getFullPathName() + ": " + cache.reason()
                          + " (--rescan starts afresh and replaces it)").toStdString() };

    if (cache)
        start.cache = std::move (*cache);

    return start;
}

// The list the run is to replace, read unless its bytes are known: the file last written from
// what the cache holds, untouched since.
Expected<> readListToReplace (const juce::File& listFile, const Plan& plan, ExistingList& list)
{
    if (listFile == juce::File() || plan.listIsCurrent)
        return {};

    auto read = readExistingList (listFile);

    if (! read)
        return Failure { ("cannot read " + listFile.getFullPathName() + ": " + read.reason() + ", and is left as it is").toStdString() };

    list = std::move (*read);
    return {};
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

/** The modules found, and the fingerprint of each. */
struct Search
{
    FoundModules found;
    std::vector<juce::String> fingerprints;
};

Search searchFolders (const Options& options)
{
    auto found = findModules (foldersToSearch (options));
    auto prints = fingerprintsOf (found.modules, options.jobs);
    return { std::move (found), std::move (prints) };
}

// Whether what is remembered of a module still holds for this run.
bool isStillValid (const CachedModule& cached, const juce::String& fingerprint, const Options& options)
{
    return cached.fingerprint == fingerprint && ! (options.retry && isFailure (cached.kind));
}

// What the cache remembers of a list file: its stamp, and the modules found when it was made, which
// with the modules' entries are all it was made from.
juce::String listStampOf (const juce::File& listFile, const FoundModules& found)
{
    juce::uint64 digest = 0;

    for (const auto& module : found.modules)
        digest = digest * 1000003 ^ (juce::uint64) module.hashCode64();

    return fileStamp (listFile) + " " + juce::String::toHexString ((juce::int64) digest);
}

// The bytes of code a scan of the module may load: where no scan time is known, the stand-in for one.
juce::uint64 codeSize (const juce::String& path)
{
    const juce::File module (path);
    juce::uint64 size = 0;

    for (const auto& binary : module.isDirectory() ? moduleBinaries (module) : juce::Array<juce::File> { module })
        if (const auto status = fileStatus (binary))
            size += status->size;

    return size;
}

// The modules to scan, the slowest first so that none starts last: by the time each last took where
// known (a changed module takes about as long as before), then the rest by the size of their code.
void orderSlowestFirst (Plan& plan, const std::vector<std::chrono::milliseconds>& lastTimes)
{
    struct Entry
    {
        std::chrono::milliseconds time;
        juce::uint64 size;
        int index;
    };

    std::vector<Entry> entries;

    for (int i = 0; i < plan.toScan.size(); ++i)
    {
        const auto time = lastTimes[(size_t) i];
        entries.push_back ({ time, time.count() > 0 ? 0 : codeSize (plan.toScan[i]), i });
    }

    std::stable_sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b)
    {
        return std::tie (a.time, a.size) > std::tie (b.time, b.size);
    });

    juce::StringArray modules, prints;

    for (const auto& entry : entries)
    {
        modules.add (plan.toScan[entry.index]);
        prints.add (plan.fingerprints[entry.index]);
    }

    plan.toScan = std::move (modules);
    plan.fingerprints = std::move (prints);
}

// What is found now, what of it the cache still describes, and what is to be scanned, in what order.
Plan planRun (const Options& options, ScanCache cache, Search search, const juce::File& listFile, Progress& progress)
{
    Plan plan;
    plan.found = std::move (search.found);

    for (const auto& folder : plan.found.missingFolders)
        progress.showAlways ("warning: no folder " + folder);

    const auto scannerPrint = scannerFingerprint (options.scanner);

    // Another scanner may describe every module differently; how long each took still tells the order.
    const auto entriesHold = cache.scanner == scannerPrint && ! options.rescan;
    std::vector<std::chrono::milliseconds> lastTimes;

    plan.known.scanner = scannerPrint;
    const auto& modules = plan.found.modules;
    const auto& prints = search.fingerprints;

    for (int i = 0; i < modules.size(); ++i)
    {
        const auto& fingerprint = prints[(size_t) i];
        const auto cached = cache.modules.find (modules[i]);

        const auto isCached = cached != cache.modules.end();
        const auto lastTime = isCached ? cached->second.scanTime : std::chrono::milliseconds {};

        if (isCached && entriesHold)
        {
            const auto valid = isStillValid (cached->second, fingerprint, options);
            plan.known.modules[modules[i]] = std::move (cached->second);

            if (valid)
                continue;
        }

        plan.toScan.add (modules[i]);
        plan.fingerprints.add (fingerprint);
        lastTimes.push_back (lastTime);
    }

    // Nothing to scan and nothing gone: writing the cache again would be most of such a run's time.
    plan.cacheIsCurrent = plan.toScan.isEmpty() && entriesHold
                          && plan.known.modules.size() == cache.modules.size() && options.cache.existsAsFile();

    // Then the list made from the same would be the same bytes: it is neither read nor made again.
    plan.listIsCurrent = plan.cacheIsCurrent && listFile != juce::File() && cache.listFile == listFile.getFullPathName()
                         && cache.listStamp == listStampOf (listFile, plan.found);

    if (plan.listIsCurrent)
        std::tie (plan.known.listFile, plan.known.listStamp) = std::tie (cache.listFile, cache.listStamp);

    orderSlowestFirst (plan, lastTimes);
    return plan;
}

// Scans what changed, saving what was learned as it comes (at most once a second) so that a killed
// run resumes where it was.
Scanning scanAndSave (const Options& options, Plan& plan, Progress& progress)
{
    Scanning scanning;
    auto lastSave = std::chrono::steady_clock::now();
    bool unsaved = false;

    const auto save = [&]
    {
        auto saved = writeCache (plan.known, options.cache);

        if (! saved)
            scanning.cacheSaved = std::move (saved);

        unsaved = false;
        lastSave = std::chrono::steady_clock::now();
    };

    const auto remember = [&] (ScanResult&& result)
    {
        const auto& module = plan.toScan[result.index];
        progress.finished (module, result.outcome);

        if (result.outcome.kind == Kind::stopped)
            return;

        if (isRemembered (result.outcome.kind))
            plan.known.modules[module] = { plan.fingerprints[result.index], result.outcome.kind,
                                           result.outcome.detail, std::move (result.outcome.plugins),
                                           result.outcome.duration };
        else
            plan.known.modules.erase (module);

        unsaved = true;
    };

    const auto wait = [&] (const std::vector<RunningScan>& running)
    {
        progress.waiting (running);

        if (unsaved && std::chrono::steady_clock::now() - lastSave >= std::chrono::seconds (1))
            save();
    };

    scanning.started = scanInParallel (options.scanner, plan.toScan, options.jobs, options.timeout, remember, wait);

    if (scanning.started && ! plan.cacheIsCurrent)
        save();

    return scanning;
}

// The list: every type described, every module that crashed or hung blacklisted, the other formats'
// entries kept. A file already holding these bytes is left as it is.
Expected<ListChange> writeList (const juce::File& listFile, const Plan& plan, const ExistingList& existing)
{
    if (plan.listIsCurrent)
        return ListChange::unchanged;

    const auto& known = plan.known;
    std::vector<juce::PluginDescription> types;
    juce::StringArray blacklisted;

    for (const auto& [path, module] : known.modules)
    {
        types.insert (types.end(), module.plugins.begin(), module.plugins.end());

        if (isBlacklisted (module.kind))
            blacklisted.add (path);
    }

    const auto text = createPluginList (types, blacklisted, existing);
    const juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());

    if (listFile == juce::File())
    {
        auto written = writeStandardOutput (bytes);
        return written ? Expected<ListChange> (ListChange::written) : Failure { written.reason() };
    }

    if (bytes == existing.bytes)
        return ListChange::unchanged;

    auto replaced = replaceFileAtomically (listFile, bytes);
    return replaced ? Expected<ListChange> (ListChange::written) : Failure { replaced.reason() };
}

// The cache remembers the list file now holding what it describes, so that the next run with nothing
// changed need not read it or make it again.
Expected<> rememberList (const Options& options, const juce::File& listFile, Plan& plan)
{
    if (listFile == juce::File() || plan.listIsCurrent)
        return {};

    plan.known.listFile = listFile.getFullPathName();
    plan.known.listStamp = listStampOf (listFile, plan.found);
    return writeCache (plan.known, options.cache);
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

        if (isFailure (module.kind))
            ++tally.failures[module.kind];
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

void summarise (Progress& progress, const Plan& plan, const Tally& tally)
{
    const auto found = plan.found.modules.size();
    const auto scanned = plan.toScan.size();

    progress.showUnlessQuiet (juce::String (found) + (found == 1 ? " module" : " modules") + " found: "
                              + juce::String (found - scanned) + " from the cache, " + juce::String (scanned)
                              + " scanned; " + juce::String (tally.plugins) + " plug-ins listed");

    if (! tally.failures.empty())
        progress.showUnlessQuiet ("failed: " + failureSummary (tally) + " (--retry scans them again)");
}

} // namespace

#if JUCE_WINDOWS
int wmain (int argc, wchar_t* argv[])
#else
int main (int argc, char* argv[])
#endif
{
    const auto commandLine = parseCommandLine (argumentsOf (argc, argv));

    if (commandLine.action != CommandLine::Action::scan)
        return answerWithoutScanning (commandLine);

    const auto& options = commandLine.options;
    installStopHandlers();

    Progress progress (options.quiet, 0, options.timeout);

    // Every way the run ends early: one line that says why, and the status.
    const auto endRun = [&progress] (const juce::String& why, int status)
    {
        progress.showAlways (why);
        return status;
    };

    if (! options.scanner.existsAsFile())
        return endRun ("scanner not found: " + options.scanner.getFullPathName(), cannotRun);

    const auto lock = lockCache (options.cache);

    if (! lock.isHeld())
        return endRun ("another run holds the cache " + options.cache.getFullPathName() + ", or it cannot be locked", cannotRun);

    const auto listFile = listFileOf (options);
    // The folders are searched and each module's files looked at while the cache is read: each
    // waits mostly on files of its own.
    auto search = std::async (std::launch::async, [&options] { return searchFolders (options); });
    auto start = readStartingPoint (options);

    if (! start)
        return endRun (start.reason(), cannotRun);

    auto plan = planRun (options, std::move (start->cache), search.get(), listFile, progress);

    if (const auto read = readListToReplace (listFile, plan, start->list); ! read)
        return endRun (read.reason(), cannotRun);

    progress = Progress (options.quiet, plan.toScan.size(), options.timeout);
    const auto scanning = scanAndSave (options, plan, progress);

    if (! scanning.started)
        return endRun ("cannot start the scanner " + options.scanner.getFullPathName() + ": " + scanning.started.reason(), cannotRun);

    if (const auto status = stopStatus())
        return endRun ("stopped: what was scanned is saved in the cache, the list is left as it was",
                       scanning.cacheSaved ? status : notWritten);

    const auto listed = writeList (listFile, plan, start->list);
    const auto cacheSaved = scanning.cacheSaved && (! listed || rememberList (options, listFile, plan));
    const auto tally = tallyOf (plan.known);

    summarise (progress, plan, tally);

    if (! cacheSaved)
        progress.showAlways ("cannot write the cache " + options.cache.getFullPathName());

    if (! listed)
        return endRun ("cannot write the list to " + listName (listFile), notWritten);

    if (*listed == ListChange::unchanged)
        progress.showUnlessQuiet ("list unchanged: " + listName (listFile));
    else
        progress.showUnlessQuiet ("list written to " + listName (listFile));

    if (! cacheSaved)
        return notWritten;

    return tally.failures.empty() ? allScanned : someModulesFailed;
}
