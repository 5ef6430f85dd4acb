// SPDX-License-Identifier: GPL-3.0-or-later
#include "Summary.h"
#include "CacheFile.h"
#include "ExitStatus.h"
#include "JsonOutput.h"

namespace
{

using Kind = vst3scan::ScanOutcome::Kind;

juce::String plural (int n, const char* one, const char* many)
{
    return juce::String (n) + " " + (n == 1 ? one : many);
}

juce::String failureSummary (const Tally& tally)
{
    juce::StringArray kinds;

    for (const auto kind : { Kind::crashed, Kind::timedOut, Kind::failedToLoad })
        if (const auto n = tally.failures.count (kind) ? tally.failures.at (kind) : 0)
            kinds.add (juce::String (n) + " " + vst3scan::meaningOf (kind).words);

    if (tally.undecodable > 0)
        kinds.add (plural (tally.undecodable, "passed over for its name", "passed over for their names"));

    return kinds.joinIntoString (", ");
}

// A time limit four times this one, in whole seconds, within what -t takes.
int longerLimit (std::chrono::milliseconds limit)
{
    return (int) juce::jlimit<juce::int64> (1, 86400, (4 * limit.count() + 999) / 1000);
}

// The line of a module that failed: what became of it, whether this run learned it or an earlier
// one did, the path, why as far as is known, and for a time limit how to give it longer.
juce::String failureLine (const juce::String& path, const CachedModule& module, bool remembered)
{
    auto line = vst3scan::outcomeWords (module.kind, module.detail) + (remembered ? ", remembered: " : ": ") + path;

    if (module.reason.isNotEmpty())
        line << ": " << module.reason;

    if (module.kind == Kind::timedOut && module.timeLimit.count() > 0)
        line << " (--retry -t " << longerLimit (module.timeLimit) << " " << path << " gives it longer)";

    return line;
}

} // namespace

Tally tallyOf (const Plan& plan)
{
    Tally tally;

    for (const auto& path : plan.found.modules)
    {
        const auto module = plan.known.modules.find (path);

        if (module == plan.known.modules.end())
            continue;

        tally.plugins += (int) module->second.plugins.size();

        if (vst3scan::meaningOf (module->second.kind).failed)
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

void summarise (Progress& progress, const Plan& plan, const Tally& tally)
{
    const auto found = plan.found.modules.size();
    const auto scanned = plan.toScan.size();

    progress.showUnlessQuiet (plural (found, "module", "modules") + " found: " + juce::String (found - scanned)
                              + " from the cache, " + juce::String (scanned) + " scanned; "
                              + plural (tally.plugins, "plug-in", "plug-ins") + " listed");

    // Each failure by name, so that a user on a terminal, who saw no line per module, learns which.
    for (const auto& path : plan.found.modules)
        if (const auto module = plan.known.modules.find (path);
            module != plan.known.modules.end() && vst3scan::meaningOf (module->second.kind).failed)
            progress.showUnlessQuiet (failureLine (path, module->second, ! plan.toScan.contains (path)));

    // --retry cannot help a module passed over for its name.
    const auto retryable = tally.failed - tally.undecodable;

    if (tally.failed > 0)
        progress.showUnlessQuiet ("failed: " + failureSummary (tally)
                                  + (retryable == 0 ? "" : retryable == 1 ? " (--retry scans it again)"
                                                                          : " (--retry scans them again)"));
}

int showRemembered (const juce::File& cacheFile, const SearchRoots& where, bool outputClosed, Progress& progress,
                    OutputFormat format, const juce::File& scanner)
{
    const auto json = format == OutputFormat::json;

    // A program that asked for the document gets one, of no module.
    if (! cacheFile.exists() && ! json)
        return exitStatus::allScanned;

    auto cache = cacheFile.exists() ? readStartingCache (cacheFile, false) : vst3scan::Expected<ScanCache> (ScanCache());

    if (! cache)
    {
        progress.showAlways (cache.reason());
        return exitStatus::cannotRun;
    }

    juce::String text;
    int here = 0, elsewhere = 0;

    for (const auto& [path, module] : cache->modules)
    {
        if (! vst3scan::meaningOf (module.kind).failed)
            continue;

        if (! isWithin (path, where.roots))
        {
            ++elsewhere;
            continue;
        }

        text << printable (failureLine (path, module, true)) << "\n";
        ++here;
    }

    for (const auto& name : cache->undecodable)
    {
        if (! isWithin (name, where.roots))
        {
            elsewhere += isUndecodableModule (name) ? 1 : 0;
            continue;
        }

        text << printable ("passed over, as its name is not valid UTF-8, remembered: " + name) << "\n";
        ++here;
    }

    const auto written = writeStandardOutput (json ? failedDocument (*cache, scanner, where)
                                                   : juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));

    if (! written || outputClosed)
    {
        progress.showAlways ("cannot write to standard output: " + (written ? juce::String ("it was closed") : juce::String (written.reason())));
        return exitStatus::notWritten;
    }

    // What the standard folders leave out is found only with a folder named.
    if (! where.named && elsewhere > 0)
        progress.showUnlessQuiet (plural (elsewhere, "failed module is", "failed modules are")
                                  + " remembered outside the standard folders (--failed FOLDER lists those in FOLDER)");

    return here == 0 ? exitStatus::allScanned : exitStatus::someModulesFailed;
}
