// SPDX-License-Identifier: GPL-3.0-or-later
#include "CacheFile.h"

// Looks after the cache file for one run: it is checked, locked and read, and a CacheWriter then
// saves to it as the run goes. The writer keeps the file's stamp from when it last looked. A
// different stamp at a save is taken as the sign that another run wrote the file, and that run's
// content is merged in before writing.
vst3scan::Expected<> checkCacheFile (const juce::File& cache)
{
    if (const auto status = fileStatus (cache); status && ! status->isRegularFile)
        return vst3scan::Failure ("cannot use " + cache.getFullPathName() + " as the cache: it is not a regular file");

    return {};
}

namespace
{

vst3scan::Expected<> makeFolder (const juce::File& folder)
{
    const auto cannotCreate = [&] (const juce::String& why) {
        return vst3scan::Failure ("cannot create the folder " + folder.getFullPathName() + " for the cache: " + why);
    };

    // JUCE makes the missing folders from the top down, and would only say that a file is in the way
    // "exists".
    auto above = folder;

    // A root folder is its own parent, which ends the climb. With /a a plain file and /a/b/c
    // wanted, it stops at /a, and that is the path the failure names.
    while (! above.exists() && above.getParentDirectory() != above)
        above = above.getParentDirectory();

    if (above.exists() && ! above.isDirectory())
        return cannotCreate (above.getFullPathName() + " is not a folder");

    if (const auto made = folder.createDirectory(); made.failed())
        return cannotCreate (asPartOfLine (made.getErrorMessage()));

    return {};
}

} // namespace

vst3scan::Expected<std::unique_ptr<FileLock>> lockCache (const juce::File& cache)
{
    if (const auto made = makeFolder (cache.getParentDirectory()); ! made)
        return vst3scan::Failure { made.reason() };

    auto lock = std::make_unique<FileLock> (lockFileOf (cache));

    if (lock->isHeld())
        return lock;

    return lockNotHeld (cache, *lock);
}

vst3scan::Failure lockNotHeld (const juce::File& cache, const FileLock& lock)
{
    if (lock.failure().isNotEmpty())
        return vst3scan::Failure (lock.failure());

    return vst3scan::Failure ("another run" + (lock.holder() > 0 ? " (process " + juce::String (lock.holder()) + ")" : juce::String())
                              + " holds the cache " + cache.getFullPathName());
}

juce::File lockFileOf (const juce::File& cache)
{
    return cache.getSiblingFile (cache.getFileName() + ".lock");
}

vst3scan::Expected<ScanCache> readStartingCache (const juce::File& file, bool rescan)
{
    const auto cannotRead = [&] (const juce::String& why) {
        return vst3scan::Failure ("cannot read the cache " + file.getFullPathName() + ": " + why
                                  + " (--rescan starts afresh and replaces it)");
    };

    if (file.exists())
        if (const auto readable = readablePath (file); ! readable)
            return rescan ? vst3scan::Expected<ScanCache> (ScanCache {}) : cannotRead (readable.reason());

    auto cache = readCache (file);

    if (! cache)
        return rescan ? vst3scan::Expected<ScanCache> (ScanCache {}) : cannotRead (cache.reason());

    return cache;
}

// The stamp is taken from the member, as the parameter has been moved from by then; this relies on
// cache being declared before stamp in the class.
CacheWriter::CacheWriter (juce::File file, FileLock& heldLock) : cache (std::move (file)), lock (heldLock), stamp (fileStamp (cache)) {}

void CacheWriter::decided (const juce::String& module)
{
    decidedModules.insert (module);
}

bool CacheWriter::holdsLock()
{
    // Once lost, the lock stays lost: keepHeld is not asked again, so a later success cannot hide
    // that another run may have held the cache meanwhile.
    lost = lost || ! lock.keepHeld();
    return ! lost;
}

vst3scan::Failure CacheWriter::whyNotHeld() const
{
    return lockNotHeld (cache, lock);
}

vst3scan::Expected<> CacheWriter::save (ScanCache& known)
{
    if (! holdsLock())
        return whyNotHeld();

    if (fileStamp (cache) != stamp)
        takeWhatAnotherRunWrote (known);

    auto written = writeCache (known, cache);
    // Without the new stamp, the next save would take this run's own write for another run's.
    stamp = fileStamp (cache);
    return written;
}

void CacheWriter::takeWhatAnotherRunWrote (ScanCache& known)
{
    auto theirs = readCache (cache);

    // What cannot be read now is not another run's: this run's view stands.
    if (! theirs)
        return;

    // What this run decided overrides the other run's file. If it decided A and B but now knows
    // only A, A's entry is replaced, B's is erased, and an entry C of the other run stays.
    for (const auto& module : decidedModules)
    {
        if (const auto mine = known.modules.find (module); mine != known.modules.end())
            theirs->modules[module] = std::move (mine->second);
        else
            theirs->modules.erase (module);
    }

    for (const auto& name : known.undecodable)
        theirs->undecodable.addIfNotAlreadyThere (name);

    theirs->scanner = known.scanner;
    known = std::move (*theirs);
}
