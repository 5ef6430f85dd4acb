// SPDX-License-Identifier: GPL-3.0-or-later
#include "CacheFile.h"
#include "Documents.h"
#include "ExitStatus.h"
#include "JsonOutput.h"
#include "ListOutput.h"
#include "Options.h"
#include "Scanning.h"
#include "Summary.h"
#include "common/PluginArgument.h"
#include "common/StandardStreams.h"

#include <cstdio>
#include <future>
#include <optional>
#include <variant>

namespace
{

int answerWithoutScanning (const CommandLine& commandLine)
{
    switch (commandLine.action)
    {
        case CommandLine::Action::usageError:
            std::fputs (("vst3scan-folders: " + commandLine.error + "\n" + usageText()).toRawUTF8(), stderr);
            return exitStatus::cannotRun;

        case CommandLine::Action::help:
            std::fputs (helpText().toRawUTF8(), stdout);
            return exitStatus::allScanned;

        case CommandLine::Action::version:
            std::fputs ("vst3scan-folders " VST3SCAN_VERSION "\n", stdout);
            return exitStatus::allScanned;

        case CommandLine::Action::scan:
            break;
    }

    return exitStatus::allScanned;
}

// What the output is called in the lines of a run.
juce::String outputName (const Options& options)
{
    return options.format == OutputFormat::json ? "the document" : "the list";
}

// Why a path that should be a file is not: the system's reason it cannot be reached, or what it is.
juce::String whyNotAFile (const juce::File& file)
{
    const auto kind = readablePath (file);
    return kind ? juce::String ("it is a folder") : juce::String (kind.reason());
}

/** The run ends early: one line that says why, and the status. */
struct EarlyEnd
{
    juce::String why;
    int status;
};

/** What the run holds once it may scan: the cache locked and read, the list's target checked. */
struct Prepared
{
    std::unique_ptr<FileLock> lock;
    std::unique_ptr<CacheWriter> writer;
    ListTarget target;
    Plan plan;
    ListToReplace existing;
    DocumentToReplace document;
};

// A list of no VST3 module replaces one that holds some only when the user says so: a folder
// named by mistake would empty the list of every host that loads it.
std::optional<EarlyEnd> refuseToEmpty (const Options& options, const SearchRoots& where, const Plan& plan,
                                       const ListTarget& target, const ListToReplace& existing)
{
    if (options.allowEmpty || ! plan.found.modules.isEmpty() || existing.list.vst3Entries == 0)
        return {};

    juce::StringArray folders;

    for (const auto& root : where.roots)
        folders.add (root.file.getFullPathName());

    const auto entries = existing.list.vst3Entries;
    return EarlyEnd { "no VST3 module found in " + folders.joinIntoString (", ") + ": the list " + target.name()
                          + ", which holds " + juce::String (entries) + (entries == 1 ? " VST3 entry" : " VST3 entries")
                          + ", is left as it is (--allow-empty replaces it)",
                      exitStatus::cannotRun };
}

// Everything the scans need, checked and read before the first scanner starts.
std::variant<Prepared, EarlyEnd> prepare (const Options& options, const SearchRoots& where, bool outputClosed,
                                          Progress& progress)
{
    using namespace exitStatus;
    const auto& roots = where.roots;
    const auto json = options.format == OutputFormat::json;

    if (! options.scanner.existsAsFile())
        return EarlyEnd { "scanner not found: " + options.scanner.getFullPathName() + ": " + whyNotAFile (options.scanner), cannotRun };

    if (const auto distinct = checkListIsNotTheCache (options.output, options.cache, lockFileOf (options.cache), outputName (options));
        ! distinct)
        return EarlyEnd { distinct.reason(), cannotRun };

    // The folders are searched and each module's files looked at while the cache is locked and
    // read: each waits mostly on files of its own.
    // On the calling thread when the system has no thread to give.
    auto search = std::async (std::launch::async | std::launch::deferred, [&] { return findModules (roots, options.jobs); });
    auto lock = lockCache (options.cache);

    if (! lock)
        return EarlyEnd { lock.reason(), cannotRun };

    removeStaleTemporaryFiles (options.cache);
    auto target = listTargetOf (options.output, outputClosed, outputName (options));

    if (! target)
        return EarlyEnd { target.reason(), notWritten };

    if (target->isListFile())
        removeStaleTemporaryFiles (target->file);

    auto cache = readStartingCache (options.cache, options.rescan);

    if (! cache)
        return EarlyEnd { cache.reason(), cannotRun };

    auto writer = std::make_unique<CacheWriter> (options.cache, **lock);

    // The cache remembers the list file it last wrote, never a document.
    const PlanRules rules { scannerFingerprint (options.scanner), options.rescan, options.retry, options.timeLimit,
                            options.cache.existsAsFile(), target->isListFile() && ! json ? target->file : juce::File() };
    auto plan = planRun (rules, roots, std::move (*cache), search.get());

    for (const auto& name : plan.found.undecodable)
        progress.showAlways ("warning: passed over, as its name is not valid UTF-8: " + name);

    if (where.named)
        for (const auto& folder : foldersWithoutModules (roots, plan.found))
            progress.showAlways ("warning: no VST3 module found in " + folder);

    if (json)
    {
        auto document = readDocumentToReplace (*target);

        if (! document)
            return EarlyEnd { document.reason(), cannotRun };

        return Prepared { std::move (*lock), std::move (writer), std::move (*target), std::move (plan), {}, std::move (*document) };
    }

    auto existing = readListToReplace (*target, plan);

    if (! existing)
        return EarlyEnd { existing.reason(), cannotRun };

    if (auto refused = refuseToEmpty (options, where, plan, *target, *existing))
        return *refused;

    return Prepared { std::move (*lock), std::move (writer), std::move (*target), std::move (plan), std::move (*existing), {} };
}

// The list (or document) written and the cache told of it, the summary shown: the run's status.
int finish (const Options& options, const SearchRoots& where, Prepared& run, const Scanning& scanning, Progress& progress)
{
    using namespace exitStatus;
    const auto json = options.format == OutputFormat::json;

    // The last check before the files are replaced: the cache must still be this run's.
    if (! run.writer->holdsLock())
    {
        progress.showAlways (juce::String (run.writer->whyNotHeld().reason) + ": " + outputName (options) + " is left as it was");
        return cannotRun;
    }

    const auto listed = json ? writeDocument (run.target, runDocument (run.plan, { options.scanner, where, progress.notRemembered() }), run.document)
                             : writeList (run.target, run.plan, run.existing);
    const auto cacheSaved = ! scanning.cacheSaved || ! listed || json ? scanning.cacheSaved
                                                                      : rememberList (*run.writer, run.target, run.plan);
    const auto tally = tallyOf (run.plan);

    summarise (progress, run.plan, tally);

    if (! cacheSaved)
        progress.showAlways ("cannot write the cache " + options.cache.getFullPathName() + ": " + cacheSaved.reason());

    if (! listed)
    {
        progress.showAlways ("cannot write " + outputName (options) + " to " + run.target.name() + ": " + listed.reason());
        return notWritten;
    }

    const juce::String noun = json ? "document" : "list";
    progress.showUnlessQuiet (noun + (*listed == ListChange::unchanged ? " unchanged: " : " written to ") + run.target.name());

    if (! cacheSaved)
        return notWritten;

    return tally.failed == 0 ? allScanned : someModulesFailed;
}

// The run once the command line is read: its status.
int scanFolders (const Options& options, bool outputClosed, Progress& progress)
{
    using namespace exitStatus;

    const auto endRun = [&progress] (const juce::String& why, int status) {
        progress.showAlways (why);
        return status;
    };

    // Every child of this run is a scanner: what one leaves running comes back here and is killed.
    if (const auto kept = vst3scan::keepDescendantsInHand(); ! kept)
        progress.showAlways ("warning: " + juce::String (kept.reason()));

    const auto roots = searchRootsOf (options.operands);

    if (! roots)
        return endRun (roots.reason(), cannotRun);

    if (roots->warning.isNotEmpty())
        progress.showAlways (roots->warning);

    if (const auto usable = checkCacheFile (options.cache); ! usable)
        return endRun (usable.reason(), cannotRun);

    if (options.failedOnly)
        return showRemembered (options.cache, *roots, outputClosed, progress, options.format, options.scanner);

    auto prepared = prepare (options, *roots, outputClosed, progress);

    if (const auto* early = std::get_if<EarlyEnd> (&prepared))
        return endRun (early->why, early->status);

    auto& run = std::get<Prepared> (prepared);
    progress.start (run.plan.found.modules.size(), run.plan.toScan.size());

    const ScanSettings settings { options.scanner, options.jobs };
    const auto scanning = scanAndSave (run.plan, settings, *run.writer, progress);
    const auto leftAsItWas = outputName (options) + " is left as it was";

    if (! scanning.held)
        return endRun (juce::String (scanning.held.reason()) + ": this run's results are not saved, " + leftAsItWas, cannotRun);

    if (! scanning.started)
        return endRun ("cannot start the scanner " + options.scanner.getFullPathName() + ": " + scanning.started.reason()
                           + (scanning.finished > 0 ? ": what was scanned is saved in the cache, " + leftAsItWas : juce::String()),
                       cannotRun);

    if (const auto status = stopStatus())
    {
        // The modules that were running are the ones a user who stopped the run suspects.
        auto stopped = scanning.stopped;
        stopped.sort (false);
        const auto running = stopped.isEmpty() ? juce::String() : " while scanning " + stopped.joinIntoString (", ");
        return scanning.cacheSaved ? endRun ("stopped" + running + ": what was scanned is saved in the cache, " + leftAsItWas, status)
                                   : endRun ("stopped" + running + ": the cache " + options.cache.getFullPathName()
                                                 + " could not be written: " + scanning.cacheSaved.reason() + "; " + leftAsItWas,
                                             notWritten);
    }

    const auto status = finish (options, *roots, run, scanning, progress);

#if ! VST3SCAN_SANITIZED
    // The system frees what the run holds (thousands of modules' entries) at once: the run ends here,
    // its last line written, its scanners reaped, its files closed by the system as they would be.
    progress.ended (status);
    std::fflush (nullptr);
    std::_Exit (status);
#else
    return status;
#endif
}

template <typename Char>
int runFolderScan (int argc, Char* argv[])
{
    // Before anything opens a file, socket or pipe, which would take a closed descriptor's number.
    const auto closed = openClosedStandardStreams();
    const auto commandLine = parseCommandLine (argumentsOf (argc, argv));

    if (commandLine.action != CommandLine::Action::scan)
        return answerWithoutScanning (commandLine);

    const auto& options = commandLine.options;
    installStopHandlers();
    // The status line is not drawn on the terminal that is to receive the list.
    Progress progress (options.quiet, ! (options.output.isEmpty() && standardOutputIsTerminal()),
                       options.progress == ProgressFormat::json);

    const auto status = scanFolders (options, closed.output, progress);
    progress.ended (status);
    return status;
}

} // namespace

#if JUCE_WINDOWS
int wmain (int argc, wchar_t* argv[])
#else
int main (int argc, char* argv[])
#endif
{
    // What the system could not give (memory, a thread) ends the run with a line, not an abort:
    // every object made so far is gone by then, the scanners it ran killed and reaped.
    try
    {
        return runFolderScan (argc, argv);
    }
    catch (const std::exception& error)
    {
        std::fprintf (stderr, "vst3scan-folders: %s\n", error.what());
        return exitStatus::cannotRun;
    }
}
