// SPDX-License-Identifier: GPL-3.0-or-later
#include "Scanning.h"
#include "ParallelScan.h"

Scanning scanAndSave (Plan& plan, const ScanSettings& settings, const juce::File& cacheFile, Progress& progress, FileLock& lock)
{
    Scanning scanning;
    auto lastSave = std::chrono::steady_clock::now();
    bool unsaved = false;

    const auto save = [&] {
        auto saved = writeCache (plan.known, cacheFile);

        if (! saved)
            scanning.cacheSaved = std::move (saved);

        unsaved = false;
        lastSave = std::chrono::steady_clock::now();
    };

    const auto remember = [&] (ScanResult&& result) {
        const auto& module = plan.toScan[result.index];
        auto& outcome = result.outcome;
        progress.finished (module, outcome);

        if (outcome.kind == vst3scan::ScanOutcome::Kind::stopped)
            return;

        if (vst3scan::meaningOf (outcome.kind).cacheName != nullptr)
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

    scanning.started = scanInParallel (settings.scanner, plan.toScan, settings.jobs, settings.timeLimit, remember, wait);

    if (scanning.started && ! plan.cacheIsCurrent)
        save();

    return scanning;
}
