// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <vector>

namespace vst3scan
{

/** What one run of the scanner on one module comes to. */
struct ScanOutcome
{
    enum class Kind
    {
        described,    // a report: plugins holds its descriptions
        failedToLoad, // the scanner's load-failure line
        crashed,      // ended by a signal or an exception, an unexpected status, or status 0 without a report or a message
        timedOut,     // still running at the time limit
        notAModule,   // status 1, 2 or 3: not a module, or it vanished
        stopped       // the caller stopped the scan
    };

    Kind kind = Kind::notAModule;
    juce::String detail; // crashed: "SIGSEGV", "exception 0xc0000005", "exit status 7", "no report", "report names another module"
                         // or "report names more than 10000 plug-ins"; timedOut: the limit, "30 s"; else the scanner's message
    juce::String reason; // why, where known: what the scanner found out (failedToLoad, notAModule), or how
                         // long the scan ran and what the plug-in wrote last (crashed, timedOut); one line
    std::vector<juce::PluginDescription> plugins;
    std::chrono::milliseconds duration {};
    std::chrono::milliseconds timeLimit {}; // the limit the scan ran under; zero: none
};

/** What an outcome means wherever it is asked: how it is worded, whether it is remembered between
    runs and under which name, whether it counts as a failure, and what a JUCE host's list does
    with the module. One row for each kind.
*/
struct OutcomeMeaning
{
    enum class Detail
    {
        hidden,        // the words alone
        inParentheses, // "crashed (SIGSEGV)"
        afterWords     // "timed out after 30 s"
    };

    ScanOutcome::Kind kind;
    const char* name;          // for programs that read what a run did: "failedToLoad"
    const char* cacheName;     // how the cache spells it; nullptr: not remembered between runs
    const char* progressWords; // in the line of each module scanned: "failed"
    const char* words;         // what became of a module, in the summary and --failed: "failed to load"
    Detail detail;
    const char* noDetail; // shown in place of an empty detail; nullptr: nothing
    bool failed;          // counts as failed: the run's status says so
    bool retried;         // --retry scans it again though unchanged
    bool blacklisted;     // the list blacklists it, so that a JUCE host never opens it in its own process
};

const OutcomeMeaning& meaningOf (ScanOutcome::Kind);

/** The row a cache spelling names; nullptr for none. */
const OutcomeMeaning* outcomeCachedAs (const juce::String& cacheName);

/** The line of a module just scanned, before its path: "ok", "crashed (SIGSEGV)". */
juce::String progressWords (const ScanOutcome&);

/** What became of a module, in the summary: "failed to load", "timed out after 30 s". */
juce::String outcomeWords (ScanOutcome::Kind, const juce::String& detail);

/** A time limit as the detail of a module that reached it: "30 s", "1.5 s". */
juce::String timeLimitText (std::chrono::milliseconds);

} // namespace vst3scan
