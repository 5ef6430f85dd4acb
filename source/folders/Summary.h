// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Options.h"
#include "Progress.h"
#include "RunPlan.h"

/** What the list of a run holds, counted: its plug-ins, and the modules that failed, by outcome. */
struct Tally
{
    int plugins = 0;
    std::map<vst3scan::ScanOutcome::Kind, int> failures;
    int failed = 0, undecodable = 0;
};

Tally tallyOf (const Plan&);

/** The lines after a run: what was found, scanned and listed, each module that failed by name, and
    the failures counted.
*/
void summarise (Progress&, const Plan&, const Tally&);

/** --failed: what the cache remembers as failed under the roots, on standard output, without
    starting a scanner or writing a file, as lines or as the JSON document (which names `scanner`);
    where the roots are the standard folders, how many it remembers elsewhere too. Returns the exit
    status.
*/
int showRemembered (const juce::File& cacheFile, const SearchRoots&, bool outputClosed, Progress&,
                    OutputFormat = OutputFormat::list, const juce::File& scanner = {});
