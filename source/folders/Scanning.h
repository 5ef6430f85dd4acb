// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CacheFile.h"
#include "Progress.h"
#include "RunPlan.h"
#include "System.h"

/** How the scanners are run: which scanner, and how many at once (each one's time limit is the plan's). */
struct ScanSettings
{
    juce::File scanner;
    int jobs = 1;
};

/** How the scans went: whether the scanner could be started, whether the cache was saved, and
    whether the cache was still this run's to save (another run may hold a lock file that replaced
    this run's).
*/
struct Scanning
{
    vst3scan::Expected<> started, cacheSaved, held;
    juce::StringArray stopped; // the modules whose scans a stop ended, in the order they ended
    int finished = 0;          // the scans that came to an outcome
};

/** Scans the plan's modules to scan, each result going into what the cache is to hold as it comes,
    and saves that to the cache file as the run goes (at most once a second, and less often the
    longer a save takes) and at the end, so that a killed run resumes where it was. Each save first
    makes sure the run still holds the cache's lock; when another run holds it, the scans stop and
    nothing more is saved.
*/
Scanning scanAndSave (Plan&, const ScanSettings&, CacheWriter&, Progress&);
