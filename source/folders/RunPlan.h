// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ModuleSearch.h"
#include "ScanCache.h"

/** What a run is to do: the modules found, what is known of each, and which to scan. */
struct Plan
{
    FoundModules found;
    ScanCache known;                                   // what the cache is to hold: the modules found, and those kept from elsewhere
    juce::StringArray toScan, fingerprints;            // the slowest first, as far as can be told
    std::vector<std::chrono::milliseconds> timeLimits; // of each module to scan; zero: none
    bool cacheIsCurrent = false;                       // the cache file already holds all of `known`
    bool listIsCurrent = false;                        // the list file is the one last written from `known`, untouched since
};

/** What decides whether what is remembered of a module still holds. */
struct PlanRules
{
    juce::String scanner; // the scanner's fingerprint
    bool rescan = false, retry = false;
    std::chrono::milliseconds timeLimit {}; // for each module; zero: none
    bool cacheFileExists = false;
    juce::File listFile; // the list file the run replaces; none when the list goes elsewhere
};

/** What is found now, what of it the cache still describes, and what is to be scanned, in what
    order and within what time. A module that timed out is scanned again when the limit is now
    longer than the one it reached; one whose last scan described it is given at least twice the
    time that scan took, so that a slow module that once succeeded keeps succeeding. The cache is one store for every run: what a module not found now is remembered as
    stays, unless the module lay where this run looked, or is gone altogether. A module to be
    scanned again keeps what is known of it until its new result comes, so a run that stops never
    leaves the cache knowing less.
*/
Plan planRun (const PlanRules&, const std::vector<SearchRoot>& roots, ScanCache cache, FoundModules found);

/** What the cache remembers of a list file: its stamp, and the modules found when it was made,
    which with the modules' entries are all it was made from.
*/
juce::String listStampOf (const juce::File& listFile, const FoundModules& found);

/** A module, not a folder, passed over for a name that is not valid UTF-8. */
bool isUndecodableModule (const juce::String& escapedName);
