// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ScanCache.h"
#include "vst3scan_host/ModuleScan.h"

/** One module's scan, finished. */
struct ScanResult
{
    int index = 0; // into the modules given
    vst3scan::ScanOutcome outcome;
    CachedModule entry; // what the cache is to hold of it, where `prepare` makes that
};

/** A module being scanned now. */
struct RunningScan
{
    juce::String module;
    std::chrono::steady_clock::time_point started;
};

/** Scans modules, each within its time limit (zero: none), with up to `jobs` scanner processes at
    once. `prepare` is called for each module as it ends on the thread that waited for its scanner,
    beside the other scans, then `finished` on the calling thread, and `waiting` at least every
    200 ms with the scans running then;
    when `waiting` returns false, or on a stop (stopStatus()), the running scanners are killed and
    no more are started. A scanner that cannot be started for want of processes or memory lowers
    the number run at once (`warn` says so), down to one; otherwise, or when even one cannot be
    started, the scans stop at once and the failure says why.
*/
vst3scan::Expected<> scanInParallel (const juce::File& scanner, const juce::StringArray& modules,
                                     const std::vector<std::chrono::milliseconds>& timeLimits, int jobs,
                                     const std::function<void (ScanResult&)>& prepare,
                                     const std::function<void (ScanResult&&)>& finished,
                                     const std::function<bool (const std::vector<RunningScan>&)>& waiting,
                                     const std::function<void (const juce::String&)>& warn);
