// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ParallelScan.h"

/** Text as it may go to a terminal: every control character in it (C0, DEL, C1), which a terminal
    would obey, written as \\xNN for each of its UTF-8 bytes.
*/
juce::String printable (const juce::String&);

/** What a person reads on standard error while vst3scan-folders runs: on a terminal one line kept
    up to date, otherwise one line per module scanned; nothing at all when quiet.
*/
class Progress
{
public:
    /** Without `statusLine` a terminal gets a line per module too: the one standard output is on,
        which is to receive the list.
    */
    Progress (bool quiet, bool statusLine);
    ~Progress();

    Progress (const Progress&) = delete;
    Progress& operator= (const Progress&) = delete;

    /** From now on counts this many modules to scan. */
    void start (int modulesToScan);

    void finished (const juce::String& module, const vst3scan::ScanOutcome&);
    void waiting (const std::vector<RunningScan>&);

    /** A line that is shown even when quiet: warnings and errors. */
    void showAlways (const juce::String& line);

    /** A line that is shown unless quiet: what the run did. */
    void showUnlessQuiet (const juce::String& line);

private:
    void clearStatusLine();

    bool quiet, terminal;
    int total = 0, done = 0;
    bool statusShown = false;
};
