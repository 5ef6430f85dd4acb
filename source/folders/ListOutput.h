// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CacheFile.h"
#include "PluginList.h"
#include "RunPlan.h"

/** Where the list goes: standard output, a file replaced atomically, or a device or FIFO written as it is. */
struct ListTarget
{
    juce::File named, file; // as given, and the file a symbolic link leads to; none: standard output
    bool inPlace = false;

    bool isStandardOutput() const { return named == juce::File(); }
    bool isListFile() const { return ! isStandardOutput() && ! inPlace; }
    juce::String name() const { return isStandardOutput() ? juce::String ("standard output") : named.getFullPathName(); }
};

/** Where the list given as `output` (empty: standard output) is to go, checked before any scanner
    starts: a run must not scan for minutes and then find it cannot write what it found. `what` names
    the output in the failure: "the list", or "the document" of --format json.
*/
vst3scan::Expected<ListTarget> listTargetOf (const juce::String& output, bool outputClosed, const juce::String& what = "the list");

/** The list given as `output` must be neither the cache nor its lock file, by whatever path each is
    named (a symbolic link, a hard link): the run would replace one with the other.
*/
vst3scan::Expected<> checkListIsNotTheCache (const juce::String& output, const juce::File& cache, const juce::File& lock,
                                             const juce::String& what = "the list");

/** The fileStamp of the list or document file the run is to replace, once it is known to be
    readable: a run refuses to replace what it cannot read.
*/
vst3scan::Expected<juce::String> stampOfFileToReplace (const ListTarget&);

/** The refusal of a run that cannot read the file it is to replace, for the given reason. */
vst3scan::Failure cannotReadFileToReplace (const ListTarget&, const juce::String& why);

/** The list the run is to replace, as it was read once the plan showed it must be. */
struct ListToReplace
{
    ExistingList list;
    juce::String stamp; // the list file's fileStamp when it was read; empty: not read
};

/** The list file the run replaces, read unless its bytes are known (the plan says it is current)
    or the list goes elsewhere.
*/
vst3scan::Expected<ListToReplace> readListToReplace (const ListTarget&, const Plan&);

enum class ListChange
{
    written,
    unchanged
};

/** ListChange::written where a write of the whole output was done, else its failure. */
vst3scan::Expected<ListChange> writtenOrFailure (const vst3scan::Expected<>& done);

/** Writes the list: every type of the modules found, every one of them that crashed or hung
    blacklisted, the other formats' entries kept. A file already holding these bytes is left as it
    is, and the one last written from an unchanged cache is not even made again; one a host changed
    during the run is read again first, so that the entries it added of other formats are kept.
*/
vst3scan::Expected<ListChange> writeList (const ListTarget&, const Plan&, ListToReplace&);

/** The cache remembers the list file now holding what it describes, so that the next run with
    nothing changed need not read it or make it again.
*/
vst3scan::Expected<> rememberList (CacheWriter&, const ListTarget&, Plan&);
