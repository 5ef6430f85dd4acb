// SPDX-License-Identifier: GPL-3.0-or-later
#include "Scanning.h"
#include "ParallelScan.h"

Scanning scanAndSave (Plan& plan, const ScanSettings& settings, CacheWriter& writer, Progress& progress)
{
    Scanning scanning;
    auto lastSave = std::chrono::steady_clock::now();
    bool unsaved = false;

    const auto save = [&] {
        if (auto saved = writer.save (plan.known); ! saved)
            (writer.lockLost() ? scanning.held : scanning.cacheSaved) = std::move (saved);

        unsaved = false;
        lastSave = std::chrono::steady_clock::now();
    };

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
            plan.known.modules[module] = { plan.known.scanner, plan.fingerprints[result.index], outcome.kind, outcome.detail,
                                           std::move (outcome.plugins), outcome.duration, outcome.reason, outcome.timeLimit };
        else
            plan.known.modules.erase (module);

        unsaved = true;
    };

    const auto wait = [&] (const std::vector<RunningScan>& running) {
        progress.waiting (running);

        if (unsaved && std::chrono::steady_clock::now() - lastSave >= std::chrono::seconds (1))
            save();

        if (scanning.held && ! writer.holdsLock())
            scanning.held = writer.whyNotHeld();

        return (bool) scanning.held;
    };

    const auto warn = [&] (const juce::String& line) { progress.showAlways ("warning: " + line); };
    scanning.started = scanInParallel (settings.scanner, plan.toScan, plan.timeLimits, settings.jobs, remember, wait, warn);

    // What finished is saved however the scans ended; a scanner that could not be started at all
    // leaves the cache as it was.
    if (scanning.held && ! plan.cacheIsCurrent && (scanning.started || scanning.finished > 0))
        save();

    return scanning;
}
