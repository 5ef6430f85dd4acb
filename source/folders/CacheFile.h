// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ScanCache.h"
#include "System.h"

/*  The cache file as one run holds it: checked before anything else, locked for the run, read once. */

/** The cache must be a regular file: reading a FIFO would wait for ever, and replacing a device would lose it. */
vst3scan::Expected<> checkCacheFile (const juce::File& cache);

/** One run at a time on a cache: the lock file beside it, the missing folders made first. The
    system drops the lock when its holder dies.
*/
vst3scan::Expected<std::unique_ptr<FileLock>> lockCache (const juce::File& cache);

/** The lock file beside the cache. */
juce::File lockFileOf (const juce::File& cache);

/** What the cache holds; a cache that cannot be read is a reason to stop, unless the run is to scan
    everything anyway (`rescan`): then it starts from an empty one.
*/
vst3scan::Expected<ScanCache> readStartingCache (const juce::File& cache, bool rescan);
