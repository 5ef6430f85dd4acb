// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModuleSearch.h"
#include "Options.h"
#include "ParallelScan.h"
#include "PluginList.h"
#include "Progress.h"
#include "ScanCache.h"
#include "System.h"
#include "common/BundleFiles.h"
#include "common/PluginArgument.h"
#include "common/StandardStreams.h"

#include <cstdio>
#include <future>

namespace
{

using Kind = vst3scan::ScanOutcome::Kind;
using vst3scan::Expected;
using vst3scan::Failure;

// Exit statuses, as --help gives them.
constexpr int allScanned = 0, cannotRun = 1, someModulesFailed = 2, notWritten = 3;

/** Where the list goes: standard output, a file replaced atomically, or a device or FIFO written as it is. */
struct ListTarget
{
    juce::File named, file; // as given, and the file a symbolic link leads to; none: standard output
    bool inPlace = false;

    bool isStandardOutput() const { return named == juce::File(); }
    juce::String name() const { return isStandardOutput() ? juce::String ("standard output") : named.getFullPathName(); }
};

/** The list the run is to replace, as it was read once the plan showed it must be. */
struct ListToReplace
{
    ExistingList list;
    juce::String listVersion; // the list file's identity, size and time when it was read; none: not read
};

/** What the run is to do: the modules found, what is known of each, and which to scan. */
struct Plan
{
    FoundModules found;
    ScanCache known;                        // what the cache is to hold: the modules found, and those kept from elsewhere
    juce::StringArray toScan, fingerprints; // the slowest first, as far as can be told
    bool cacheIsCurrent = false;            // the cache file already holds all of `known`
    bool listIsCurrent = false;             // the list file is the one last written from `known`, untouched since
};

/** How the scans went: whether the scanner could be started, and whether the cache was saved. */
struct Scanning
{
    Expected<> started, cacheSaved;
};

enum class ListChange
{
    written,
    unchanged
};

juce::String plural (int n, const char* one, const char* many)
{
    return juce::String (n) + " " + (n == 1 ? one : many);
}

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

// The folders and modules named, each checked before anything is touched; none named: the standard
// folders that exist, as missing ones are the usual case.
Expected<std::vector<SearchRoot>> searchRootsOf (const Options& options, Progress& progress)
{
    std::vector<SearchRoot> roots;

    if (options.operands.isEmpty())
    {
        const auto defaults = juce::VST3PluginFormat().getDefaultLocationsToSearch();
        juce::StringArray missing;

        for (int i = 0; i < defaults.getNumPaths(); ++i)
        {
            if (! defaults[i].exists())
                missing.add (defaults[i].getFullPathName());
            else if (const auto readable = readablePath (defaults[i]); ! readable)
                return Failure { ("cannot read " + defaults[i].getFullPathName() + ": " + readable.reason()).toStdString() };
            else
                roots.push_back ({ defaults[i], false });
        }

        if (roots.empty())
            progress.showAlways ("warning: none of the standard VST3 folders exists: " + missing.joinIntoString (", "));

        return roots;
    }

    for (const auto& operand : options.operands)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (operand);
        const auto kind = readablePath (file);

        if (! kind)
            return Failure { ("cannot read " + file.getFullPathName() + ": " + kind.reason()).toStdString() };

        // A module named by itself follows the search's own rule, a name ending in .vst3; but the
        // standard user folder ~/.vst3 is named so too, and is a folder to search.
        const auto isModule = file.hasFileExtension (".vst3") && file.getFileName().length() > 5;

        if (*kind != FileKind::folder && ! isModule)
            return Failure { (file.getFullPathName() + " is neither a folder nor a VST3 module").toStdString() };

        roots.push_back ({ file, isModule });
    }

    return roots;
}

// Why a path that should be a file is not: the system's reason it cannot be reached, or what it is.
juce::String whyNotAFile (const juce::File& file)
{
    const auto kind = readablePath (file);
    return kind ? juce::String ("it is a folder") : juce::String (kind.reason());
}

// A file's identity, size and time: what tells that another program replaced or changed it.
juce::String versionOf (const juce::File& file)
{
    const auto status = fileStatus (file);
    return status ? fileIdentity (file) + " " + juce::String (status->modificationTime) + " " + juce::String (status->size)
                  : juce::String();
}

Expected<juce::File> followLinks (juce::File file)
{
    for (int hops = 0; hops < 40; ++hops)
    {
        if (! file.isSymbolicLink())
            return file;

        file = file.getLinkedTarget();
    }

    return Failure { "too many levels of symbolic links" };
}

// Where the list is to go, checked before any scanner starts: a run must not scan for minutes and
// then find it cannot write what it found.
Expected<ListTarget> listTargetOf (const Options& options, const ClosedStandardStreams& closed)
{
    ListTarget target;

    if (options.output.isEmpty())
    {
        if (closed.output)
            return Failure { "cannot write the list to standard output: it was closed" };

        return target;
    }

    target.named = target.file = juce::File::getCurrentWorkingDirectory().getChildFile (options.output);
    const auto cannotWrite = [&] (const juce::String& why) {
        return Failure { ("cannot write the list to " + target.name() + ": " + why).toStdString() };
    };

    if (const auto status = fileStatus (target.named); status && ! status->isRegularFile)
    {
        if (status->isDirectory)
            return cannotWrite ("it is a folder");

        target.inPlace = true;
        return target;
    }

    // A link is kept: its target is what is replaced.
    const auto resolved = followLinks (target.named);

    if (! resolved)
        return cannotWrite (resolved.reason());

    target.file = *resolved;

    const juce::TemporaryFile trial (target.file, juce::TemporaryFile::useHiddenFile);

    if (const juce::FileOutputStream out (trial.getFile()); ! out.openedOk())
        return cannotWrite ("cannot create a file in " + target.file.getParentDirectory().getFullPathName() + ": "
                            + asPartOfLine (out.getStatus().getErrorMessage()));

    return target;
}

// The cache must be a regular file: reading a FIFO would wait for ever, and replacing a device
// would lose it.
Expected<> checkCacheFile (const juce::File& cache)
{
    if (const auto status = fileStatus (cache); status && ! status->isRegularFile)
        return Failure { ("cannot use " + cache.getFullPathName() + " as the cache: it is not a regular file").toStdString() };

    return {};
}

// One run at a time on a cache: the system drops the lock when its holder dies.
Expected<std::unique_ptr<FileLock>> lockCache (const juce::File& cache)
{
    const auto folder = cache.getParentDirectory();
    const auto cannotCreate = [&] (const juce::String& why) {
        return Failure { ("cannot create the folder " + folder.getFullPathName() + " for the cache: " + why).toStdString() };
    };

    // JUCE makes the missing folders from the top down, and would only say that a file is in the way
    // "exists".
    auto above = folder;

    while (! above.exists() && above.getParentDirectory() != above)
        above = above.getParentDirectory();

    if (above.exists() && ! above.isDirectory())
        return cannotCreate (above.getFullPathName() + " is not a folder");

    if (const auto made = folder.createDirectory(); made.failed())
        return cannotCreate (asPartOfLine (made.getErrorMessage()));

    auto lock = std::make_unique<FileLock> (cache.getSiblingFile (cache.getFileName() + ".lock"));

    if (lock->isHeld())
        return lock;

    if (lock->failure().isNotEmpty())
        return Failure { lock->failure().toStdString() };

    return Failure { ("another run" + (lock->holder() > 0 ? " (process " + juce::String (lock->holder()) + ")" : juce::String())
                      + " holds the cache " + cache.getFullPathName())
                         .toStdString() };
}

// A cache that cannot be read is a reason to stop, unless the run is to scan everything anyway.
Expected<ScanCache> readStartingCache (const Options& options)
{
    const auto cannotRead = [&] (const juce::String& why) {
        return Failure { ("cannot read the cache " + options.cache.getFullPathName() + ": " + why
                          + " (--rescan starts afresh and replaces it)")
                             .toStdString() };
    };

    if (options.cache.exists())
        if (const auto readable = readablePath (options.cache); ! readable)
            return options.rescan ? Expected<ScanCache> (ScanCache {}) : cannotRead (readable.reason());

    auto cache = readCache (options.cache);

    if (! cache)
        return options.rescan ? Expected<ScanCache> (ScanCache {}) : cannotRead (cache.reason());

    return cache;
}

// The list the run is to replace, read unless its bytes are known: the file last written from what
// the cache holds, untouched since.
Expected<> readListToReplace (const ListTarget& target, const Plan& plan, ListToReplace& existing)
{
    if (target.isStandardOutput() || target.inPlace || plan.listIsCurrent)
        return {};

    const auto cannotRead = [&] (const juce::String& why) {
        return Failure { ("cannot read " + target.name() + ": " + why + ", and is left as it is").toStdString() };
    };

    if (target.file.exists())
        if (const auto readable = readablePath (target.file); ! readable)
            return cannotRead (readable.reason());

    existing.listVersion = versionOf (target.file);
    auto list = readExistingList (target.file);

    if (! list)
        return cannotRead (list.reason());

    existing.list = std::move (*list);
    return {};
}

bool isFailure (Kind kind)
{
    return kind == Kind::failedToLoad || kind == Kind::crashed || kind == Kind::timedOut;
}

bool isBlacklisted (Kind kind)
{
    return kind == Kind::crashed || kind == Kind::timedOut;
}

// A module, not a folder, passed over for a name that is not valid UTF-8.
bool isUndecodableModule (const juce::String& escapedName)
{
    return escapedName.endsWithIgnoreCase (".vst3");
}

// Whether what is remembered of a module still holds for this run.
bool isStillValid (const CachedModule& cached, const juce::String& fingerprint, const juce::String& scanner, const Options& options)
{
    return ! options.rescan && cached.scanner == scanner && cached.fingerprint == fingerprint
        && ! (options.retry && isFailure (cached.kind));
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

    std::stable_sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b) {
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

// What is found now, what of it the cache still describes, and what is to be scanned, in what
// order. The cache is
// one store for every run: what a module not found now is remembered as stays, unless the module
// lay where this run looked, or is gone altogether. A module to be scanned again keeps what is
// known of it until its new result comes, so a run that stops never leaves the cache knowing less.
Plan planRun (const Options& options, const std::vector<SearchRoot>& roots, ScanCache cache, FoundModules found,
              const ListTarget& target, Progress& progress)
{
    Plan plan;
    plan.found = std::move (found);

    for (const auto& name : plan.found.undecodable)
        progress.showAlways ("warning: passed over, as its name is not valid UTF-8: " + name);

    const auto scannerPrint = scannerFingerprint (options.scanner);
    plan.known.scanner = scannerPrint;
    const auto& modules = plan.found.modules;
    const auto& prints = plan.found.fingerprints;
    std::vector<std::chrono::milliseconds> lastTimes; // of each module to scan; 0 when not known

    for (int i = 0; i < modules.size(); ++i)
    {
        const auto& fingerprint = prints[(size_t) i];
        std::chrono::milliseconds lastTime {};

        if (auto cached = cache.modules.extract (modules[i]))
        {
            const auto valid = isStillValid (cached.mapped(), fingerprint, scannerPrint, options);
            lastTime = cached.mapped().scanTime;
            plan.known.modules.insert (std::move (cached));

            if (valid)
                continue;
        }

        plan.toScan.add (modules[i]);
        plan.fingerprints.add (fingerprint);
        lastTimes.push_back (lastTime);
    }

    auto dropped = false;

    for (auto& [path, module] : cache.modules)
    {
        if (isWithin (path, roots) || ! juce::File (path).exists())
            dropped = true;
        else
            plan.known.modules.emplace (path, std::move (module));
    }

    for (const auto& name : cache.undecodable)
        if (! isWithin (name, roots))
            plan.known.undecodable.add (name);

    for (const auto& name : plan.found.undecodable)
        if (isUndecodableModule (name))
            plan.known.undecodable.add (name);

    // Nothing to scan and nothing gone: writing the cache again would be most of such a run's time.
    plan.cacheIsCurrent = plan.toScan.isEmpty() && ! dropped && cache.scanner == scannerPrint
        && plan.known.undecodable == cache.undecodable && options.cache.existsAsFile();

    // Then the list made from the same would be the same bytes: it is neither read nor made again.
    const auto isListFile = ! target.isStandardOutput() && ! target.inPlace;
    plan.listIsCurrent = plan.cacheIsCurrent && isListFile && cache.listFile == target.file.getFullPathName()
        && cache.listStamp == listStampOf (target.file, plan.found);

    if (plan.listIsCurrent)
        std::tie (plan.known.listFile, plan.known.listStamp) = std::tie (cache.listFile, cache.listStamp);

    orderSlowestFirst (plan, lastTimes);
    return plan;
}

// Scans what changed, saving what was learned as it comes (at most once a second) so that a killed
// run resumes where it was.
Scanning scanAndSave (const Options& options, Plan& plan, Progress& progress, FileLock& lock)
{
    Scanning scanning;
    auto lastSave = std::chrono::steady_clock::now();
    bool unsaved = false;

    const auto save = [&] {
        auto saved = writeCache (plan.known, options.cache);

        if (! saved)
            scanning.cacheSaved = std::move (saved);

        unsaved = false;
        lastSave = std::chrono::steady_clock::now();
    };

    const auto remember = [&] (ScanResult&& result) {
        const auto& module = plan.toScan[result.index];
        progress.finished (module, result.outcome);

        if (result.outcome.kind == Kind::stopped)
            return;

        auto& outcome = result.outcome;

        if (outcome.kind == Kind::timedOut)
            outcome.detail = juce::String (options.timeout.count()) + " s";

        if (isRemembered (outcome.kind))
            plan.known.modules[module] = { plan.known.scanner, plan.fingerprints[result.index], outcome.kind,
                                           outcome.detail, std::move (outcome.plugins), outcome.duration };
        else
            plan.known.modules.erase (module);

        unsaved = true;
    };

    const auto wait = [&] (const std::vector<RunningScan>& running) {
        progress.waiting (running);
        lock.keepHeld();

        if (unsaved && std::chrono::steady_clock::now() - lastSave >= std::chrono::seconds (1))
            save();
    };

    scanning.started = scanInParallel (options.scanner, plan.toScan, options.jobs, options.timeout, remember, wait);

    if (scanning.started && ! plan.cacheIsCurrent)
        save();

    return scanning;
}

// The list: every type of the modules found, every one of them that crashed or hung blacklisted,
// the other formats' entries kept.
juce::MemoryBlock listOf (const Plan& plan, const ExistingList& existing)
{
    std::vector<juce::PluginDescription> types;
    juce::StringArray blacklisted;

    for (const auto& path : plan.found.modules)
    {
        const auto module = plan.known.modules.find (path);

        if (module == plan.known.modules.end())
            continue;

        types.insert (types.end(), module->second.plugins.begin(), module->second.plugins.end());

        if (isBlacklisted (module->second.kind))
            blacklisted.add (path);
    }

    const auto text = createPluginList (types, blacklisted, existing);
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

// A file already holding the list's bytes is left as it is, and the one last written from an
// unchanged cache is not even made again. One a host changed during the run is read again first, so
// that the entries it added of other formats are kept.
Expected<ListChange> writeList (const ListTarget& target, const Plan& plan, ListToReplace& existing)
{
    const auto written = [] (const Expected<>& done) { return done ? Expected<ListChange> (ListChange::written) : Failure { done.reason() }; };

    if (target.isStandardOutput())
        return written (writeStandardOutput (listOf (plan, existing.list)));

    if (target.inPlace)
        return written (writeInPlace (target.file, listOf (plan, existing.list)));

    if (plan.listIsCurrent && listStampOf (target.file, plan.found) == plan.known.listStamp)
        return ListChange::unchanged;

    if (versionOf (target.file) != existing.listVersion)
    {
        auto again = readExistingList (target.file);

        if (! again)
            return Failure { "it was changed during the run, and " + again.reason() };

        existing.list = std::move (*again);
    }

    const auto bytes = listOf (plan, existing.list);

    if (bytes == existing.list.bytes)
        return ListChange::unchanged;

    return written (replaceFileAtomically (target.file, bytes));
}

// The cache remembers the list file now holding what it describes, so that the next run with nothing
// changed need not read it or make it again.
Expected<> rememberList (const Options& options, const ListTarget& target, Plan& plan)
{
    if (target.isStandardOutput() || target.inPlace || plan.listIsCurrent)
        return {};

    plan.known.listFile = target.file.getFullPathName();
    plan.known.listStamp = listStampOf (target.file, plan.found);
    return writeCache (plan.known, options.cache);
}

struct Tally
{
    int plugins = 0;
    std::map<Kind, int> failures;
    int failed = 0, undecodable = 0;
};

Tally tallyOf (const Plan& plan)
{
    Tally tally;

    for (const auto& path : plan.found.modules)
    {
        const auto module = plan.known.modules.find (path);

        if (module == plan.known.modules.end())
            continue;

        tally.plugins += (int) module->second.plugins.size();

        if (isFailure (module->second.kind))
        {
            ++tally.failures[module->second.kind];
            ++tally.failed;
        }
    }

    for (const auto& name : plan.found.undecodable)
        if (isUndecodableModule (name))
            ++tally.failed, ++tally.undecodable;

    return tally;
}

juce::String failureSummary (const Tally& tally)
{
    juce::StringArray kinds;

    for (const auto& [kind, name] : { std::pair { Kind::crashed, "crashed" }, { Kind::timedOut, "timed out" }, { Kind::failedToLoad, "failed to load" } })
        if (const auto n = tally.failures.count (kind) ? tally.failures.at (kind) : 0)
            kinds.add (juce::String (n) + " " + name);

    if (tally.undecodable > 0)
        kinds.add (plural (tally.undecodable, "passed over for its name", "passed over for their names"));

    return kinds.joinIntoString (", ");
}

// What became of a module that failed, and whether this run learned it or an earlier one did.
juce::String failureOf (const CachedModule& module, bool remembered)
{
    juce::String what;

    switch (module.kind)
    {
        case Kind::crashed:      what = "crashed (" + module.detail + ")"; break;
        case Kind::timedOut:     what = module.detail.isEmpty() ? "timed out" : "timed out after " + module.detail; break;
        case Kind::failedToLoad: what = "failed to load"; break;
        case Kind::described:
        case Kind::notAModule:
        case Kind::stopped:      break;
    }

    return remembered ? what + ", remembered" : what;
}

void summarise (Progress& progress, const Plan& plan, const Tally& tally)
{
    const auto found = plan.found.modules.size();
    const auto scanned = plan.toScan.size();

    progress.showUnlessQuiet (plural (found, "module", "modules") + " found: " + juce::String (found - scanned)
                              + " from the cache, " + juce::String (scanned) + " scanned; "
                              + plural (tally.plugins, "plug-in", "plug-ins") + " listed");

    // Each failure by name, so that a user on a terminal, who saw no line per module, learns which.
    for (const auto& path : plan.found.modules)
        if (const auto module = plan.known.modules.find (path); module != plan.known.modules.end() && isFailure (module->second.kind))
            progress.showUnlessQuiet (failureOf (module->second, ! plan.toScan.contains (path)) + ": " + path);

    // --retry cannot help a module passed over for its name.
    const auto retryable = tally.failed - tally.undecodable;

    if (tally.failed > 0)
        progress.showUnlessQuiet ("failed: " + failureSummary (tally)
                                  + (retryable == 0 ? "" : retryable == 1 ? " (--retry scans it again)"
                                                                          : " (--retry scans them again)"));
}

// --failed: what the cache remembers as failed under the folders and modules named, on standard
// output, without starting a scanner or writing a file.
int showRemembered (const Options& options, const std::vector<SearchRoot>& roots, bool outputClosed, Progress& progress)
{
    if (! options.cache.exists())
        return allScanned;

    auto cache = readStartingCache (options);

    if (! cache)
    {
        progress.showAlways (cache.reason());
        return cannotRun;
    }

    juce::String text;

    for (const auto& [path, module] : cache->modules)
        if (isFailure (module.kind) && isWithin (path, roots))
            text << failureOf (module, true) << ": " << path << "\n";

    for (const auto& name : cache->undecodable)
        if (isWithin (name, roots))
            text << "passed over, as its name is not valid UTF-8, remembered: " << name << "\n";

    const auto written = writeStandardOutput ({ text.toRawUTF8(), text.getNumBytesAsUTF8() });

    if (! written || outputClosed)
    {
        progress.showAlways ("cannot write to standard output: " + (written ? juce::String ("it was closed") : juce::String (written.reason())));
        return notWritten;
    }

    return text.isEmpty() ? allScanned : someModulesFailed;
}

} // namespace

#if JUCE_WINDOWS
int wmain (int argc, wchar_t* argv[])
#else
int main (int argc, char* argv[])
#endif
{
    // Before anything opens a file, socket or pipe, which would take a closed descriptor's number.
    const auto closed = openClosedStandardStreams();

    const auto commandLine = parseCommandLine (argumentsOf (argc, argv));

    if (commandLine.action != CommandLine::Action::scan)
        return answerWithoutScanning (commandLine);

    const auto& options = commandLine.options;
    installStopHandlers();

    Progress progress (options.quiet, 0, options.timeout);

    // Every child of this run is a scanner: what one leaves running comes back here and is killed.
    if (const auto kept = vst3scan::keepDescendantsInHand(); ! kept)
        progress.showAlways ("warning: " + juce::String (kept.reason()));

    // Every way the run ends early: one line that says why, and the status.
    const auto endRun = [&progress] (const juce::String& why, int status) {
        progress.showAlways (why);
        return status;
    };

    const auto roots = searchRootsOf (options, progress);

    if (! roots)
        return endRun (roots.reason(), cannotRun);

    if (const auto usable = checkCacheFile (options.cache); ! usable)
        return endRun (usable.reason(), cannotRun);

    if (options.failedOnly)
        return showRemembered (options, *roots, closed.output, progress);

    if (! options.scanner.existsAsFile())
        return endRun ("scanner not found: " + options.scanner.getFullPathName() + ": " + whyNotAFile (options.scanner), cannotRun);

    // The folders are searched and each module's files looked at while the cache is locked and
    // read: each waits mostly on files of its own.
    auto search = std::async (std::launch::async, [&] { return findModules (*roots, options.jobs); });
    const auto lock = lockCache (options.cache);

    if (! lock)
        return endRun (lock.reason(), cannotRun);

    removeStaleTemporaryFiles (options.cache);

    const auto target = listTargetOf (options, closed);

    if (! target)
        return endRun (target.reason(), notWritten);

    if (! target->isStandardOutput() && ! target->inPlace)
        removeStaleTemporaryFiles (target->file);

    auto cache = readStartingCache (options);

    if (! cache)
        return endRun (cache.reason(), cannotRun);

    auto plan = planRun (options, *roots, std::move (*cache), search.get(), *target, progress);
    ListToReplace existing;

    if (const auto read = readListToReplace (*target, plan, existing); ! read)
        return endRun (read.reason(), cannotRun);

    progress.start (plan.toScan.size());
    const auto scanning = scanAndSave (options, plan, progress, **lock);

    if (! scanning.started)
        return endRun ("cannot start the scanner " + options.scanner.getFullPathName() + ": " + scanning.started.reason(), cannotRun);

    if (const auto status = stopStatus())
        return endRun ("stopped: what was scanned is saved in the cache, the list is left as it was",
                       scanning.cacheSaved ? status : notWritten);

    const auto listed = writeList (*target, plan, existing);
    const auto cacheSaved = ! scanning.cacheSaved || ! listed ? scanning.cacheSaved : rememberList (options, *target, plan);
    const auto tally = tallyOf (plan);

    summarise (progress, plan, tally);

    if (! cacheSaved)
        progress.showAlways ("cannot write the cache " + options.cache.getFullPathName() + ": " + cacheSaved.reason());

    if (! listed)
        return endRun ("cannot write the list to " + target->name() + ": " + listed.reason(), notWritten);

    if (*listed == ListChange::unchanged)
        progress.showUnlessQuiet ("list unchanged: " + target->name());
    else
        progress.showUnlessQuiet ("list written to " + target->name());

    if (! cacheSaved)
        return notWritten;

    return tally.failed == 0 ? allScanned : someModulesFailed;
}
