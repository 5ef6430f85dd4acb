// SPDX-License-Identifier: GPL-3.0-or-later
#include "Scanning.h"
#include "ParallelScan.h"

namespace
{

// What the cache is to hold of a module scanned, and its text as a save writes it: made on the
// thread that waited for its scanner, beside the other scans, so that a save only copies the text.
void makeEntry (ScanResult& result, const Plan& plan, const juce::String& scanner)
{
    const auto& outcome = result.outcome;

    if (outcome.kind == vst3scan::ScanOutcome::Kind::stopped || vst3scan::meaningOf (outcome.kind).cacheName == nullptr)
        return;

    result.entry = { scanner, plan.fingerprints[result.index], outcome.kind, outcome.detail,
                     outcome.plugins, outcome.duration, outcome.reason, outcome.timeLimit };
    makeSavedText (plan.toScan[result.index], result.entry, scanner);
}

} // namespace

Scanning scanAndSave (Plan& plan, const ScanSettings& settings, CacheWriter& writer, Progress& progress)
{
    using Clock = std::chrono::steady_clock;
    Scanning scanning;
    auto lastSave = Clock::now();
    Clock::duration interval = std::chrono::seconds (1);
    bool unsaved = false;

    // Each save writes the whole cache, which takes longer the more it holds: saves come at least a
    // second apart and 29 times as far apart as the last one took, so that saving takes about a
    // thirtieth of a run of any size, and a killed run loses at most that interval's scans.
    const auto save = [&] {
        const auto started = Clock::now();

        if (auto saved = writer.save (plan.known); ! saved)
            (writer.lockLost() ? scanning.held : scanning.cacheSaved) = std::move (saved);

        unsaved = false;
        lastSave = Clock::now();
        interval = std::max<Clock::duration> (std::chrono::seconds (1), 29 * (lastSave - started));
    };

    // A copy: a save may replace plan.known while the workers make the entries.
    const auto scanner = plan.known.scanner;
    const auto prepare = [&] (ScanResult& result) { makeEntry (result, plan, scanner); };

    const auto remember = [&] (ScanResult&& result) {
        const auto& module = plan.toScan[result.index];
        auto& outcome = result.outcome;
        progress.finished (module, outcome);

        if (outcome.kind == vst3scan::ScanOutcome::Kind::stopped)
        {
            scanning.stopped.add (module);
            return;
        }

        writer.decided (module);
        ++scanning.finished;

        if (vst3scan::meaningOf (outcome.kind).cacheName != nullptr)
            plan.known.modules[module] = std::move (result.entry);
        else
            plan.known.modules.erase (module);

        unsaved = true;
    };

    const auto wait = [&] (const std::vector<RunningScan>& running) {
        progress.waiting (running);

        if (unsaved && Clock::now() - lastSave >= interval)
            save();

        if (scanning.held && ! writer.holdsLock())
            scanning.held = writer.whyNotHeld();

        return (bool) scanning.held;
    };

    const auto warn = [&] (const juce::String& line) { progress.showAlways ("warning: " + line); };
    scanning.started = scanInParallel (settings.scanner, plan.toScan, plan.timeLimits, settings.jobs, prepare, remember, wait, warn);

    // What finished is saved however the scans ended; a scanner that could not be started at all
    // leaves the cache as it was.
    if (scanning.held && ! plan.cacheIsCurrent && (scanning.started || scanning.finished > 0))
        save();

    return scanning;
}
