// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ScanCache.h"
#include "System.h"

#include <set>

/*  The cache file as one run holds it: checked before anything else, locked for the run, read once. */

/** The cache must be a regular file: reading a FIFO would wait for ever, and replacing a device would lose it. */
vst3scan::Expected<> checkCacheFile (const juce::File& cache);

/** One run at a time on a cache: the lock file beside it, the missing folders made first. The
    system drops the lock when its holder dies.
*/
vst3scan::Expected<std::unique_ptr<FileLock>> lockCache (const juce::File& cache);

/** The lock file beside the cache. */
juce::File lockFileOf (const juce::File& cache);

/** Why a lock on the cache is not this run's: another run holds it, or the lock file cannot be used. */
vst3scan::Failure lockNotHeld (const juce::File& cache, const FileLock&);

/** What the cache holds; a cache that cannot be read is a reason to stop, unless the run is to scan
    everything anyway (`rescan`): then it starts from an empty one.
*/
vst3scan::Expected<ScanCache> readStartingCache (const juce::File& cache, bool rescan);

/** Saves what a run knows to the cache file it holds, as the run goes and at the end. Each save
    first makes sure the run still holds the lock; and if another run wrote the file meanwhile (its
    lock file was removed and a run started beside this one), what that run wrote is kept and this
    run's own results go over it, so that neither run's scans are lost.
*/
class CacheWriter
{
public:
    /** For the cache file as it is now, just read. */
    CacheWriter (juce::File cache, FileLock&);

    /** This run has decided what the cache knows of the module (or that it knows nothing). */
    void decided (const juce::String& module);

    /** Writes `known` (first taking into it what another run wrote, if one did). A failure says why
        it could not be written, or that the cache is no longer this run's (lockLost()).
    */
    vst3scan::Expected<> save (ScanCache& known);

    /** Whether the run still holds the cache's lock, taking it again on the file now at the path if
        its own was removed or replaced: called often, so that the window in which another run can
        take a lock beside this one's is short.
    */
    bool holdsLock();

    bool lockLost() const { return lost; }

    /** Once the lock is lost: who holds the cache now, or why its lock file cannot be used. */
    vst3scan::Failure whyNotHeld() const;

private:
    void takeWhatAnotherRunWrote (ScanCache& known);

    const juce::File cache;
    FileLock& lock;
    juce::String stamp; // the file's fileStamp when this run last read or wrote it
    std::set<juce::String, PathOrder> decidedModules;
    bool lost = false;
};
