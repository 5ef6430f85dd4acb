// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ListOutput.h"

#include <map>

/*  What vst3scan-folders writes for programs rather than people: the JSON document of a run
    (--format json) and the lines of its progress (--progress json), both as
    doc/vst3scan-folders.schema.json describes them. Every string in them is JSON's own text of
    the program's (valid UTF-8, control characters escaped); a name that is not valid UTF-8 is
    given as the run holds it, escaped (\xNN).
*/

/** What the document says of the run beyond its plan. */
struct RunFacts
{
    juce::File scanner;
    const SearchRoots& where;
    const std::map<juce::String, vst3scan::ScanOutcome>& notRemembered; // this run's outcomes the cache does not keep
};

/** The document of a run: every module found, with its outcome and plug-ins, then those passed over
    for their names; and the folders passed over for theirs.
*/
juce::MemoryBlock runDocument (const Plan&, const RunFacts&);

/** The document of --failed: the modules under the roots that the cache remembers as failed. */
juce::MemoryBlock failedDocument (const ScanCache&, const juce::File& scanner, const SearchRoots&);

/** An output file the document is to replace, as it was when the run checked it. */
struct DocumentToReplace
{
    juce::MemoryBlock bytes;
    juce::String stamp; // its fileStamp when it was read; empty: not read
};

/** The file the document is to replace, read and checked before any scanner starts: a missing or
    empty file, or a JSON document of this program (its top-level "program" member says so), may be
    replaced; anything else (a plug-in list, a host's settings) is refused with why.
*/
vst3scan::Expected<DocumentToReplace> readDocumentToReplace (const ListTarget&);

/** Writes the document where the target says; a file that already holds these bytes is left as it
    is, and one changed since it was checked is checked again first.
*/
vst3scan::Expected<ListChange> writeDocument (const ListTarget&, const juce::MemoryBlock&, const DocumentToReplace&);

/** The lines of --progress json, each one JSON object without the line end. */
namespace progressLine
{
juce::String started (int found, int fromCache, int toScan);
juce::String moduleStarted (const juce::String& module);
juce::String moduleFinished (const juce::String& module, const vst3scan::ScanOutcome&, int done, int toScan);
juce::String message (const juce::String& text);
juce::String ended (int status);
} // namespace progressLine
