// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ParallelScan.h"

#include <map>
#include <set>

/** Text as it may go to a terminal: every control character in it (C0, DEL, C1), which a terminal
    would obey, written as \\xNN for each of its UTF-8 bytes.
*/
juce::String printable (const juce::String&);

/** What a person reads on standard error while vst3scan-folders runs: on a terminal one line kept
    up to date, otherwise one line per module scanned; nothing at all when quiet. Or, for a program
    (`jsonLines`), one JSON object a line for everything: the start, each module started and
    finished, each message, the end.
*/
class Progress
{
public:
    /** Without `statusLine` a terminal gets a line per module too: the one standard output is on,
        which is to receive the list.
    */
    Progress (bool quiet, bool statusLine, bool jsonLines = false);
    ~Progress();

    Progress (const Progress&) = delete;
    Progress& operator= (const Progress&) = delete;

    /** From now on counts this many modules to scan, of the modules found. */
    void start (int modulesFound, int modulesToScan);

    void finished (const juce::String& module, const vst3scan::ScanOutcome&);
    void waiting (const std::vector<RunningScan>&);

    /** A line that is shown even when quiet: warnings and errors. */
    void showAlways (const juce::String& line);

    /** A line that is shown unless quiet: what the run did. */
    void showUnlessQuiet (const juce::String& line);

    /** The run ends with this exit status: the last of the JSON lines. */
    void ended (int status);

    /** The outcomes of this run's scans that the cache does not keep (not a module): the run's
        document names them all the same.
    */
    const std::map<juce::String, vst3scan::ScanOutcome>& notRemembered() const { return unremembered; }

private:
    void clearStatusLine();
    void announce (const juce::String& module);

    bool quiet, jsonLines, terminal;
    int total = 0, done = 0;
    bool statusShown = false;
    std::set<juce::String> announced; // the modules whose start a JSON line gave
    std::map<juce::String, vst3scan::ScanOutcome> unremembered;
};
