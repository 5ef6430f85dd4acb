// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Progress.h"
#include "RunPlan.h"
#include "System.h"

/** How the scanners are run: which scanner, how many at once, and each one's time limit. */
struct ScanSettings
{
    juce::File scanner;
    int jobs = 1;
    std::chrono::milliseconds timeLimit {}; // zero: none
};

/** How the scans went: whether the scanner could be started, and whether the cache was saved. */
struct Scanning
{
    vst3scan::Expected<> started, cacheSaved;
};

/** Scans the plan's modules to scan, each result going into what the cache is to hold as it comes,
    and saves that to the cache file as the run goes (at most once a second) and at the end, so
    that a killed run resumes where it was.
*/
Scanning scanAndSave (Plan&, const ScanSettings&, const juce::File& cacheFile, Progress&, FileLock&);
