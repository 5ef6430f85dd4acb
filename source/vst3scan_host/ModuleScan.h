// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "process/ChildProcess.h"
#include "UntrustedXml.h"

#include <juce_audio_processors/juce_audio_processors.h>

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
                         // or "report names more than 10000 plug-ins"; else the scanner's message
    std::vector<juce::PluginDescription> plugins;
    std::chrono::milliseconds duration {};
};

/** The most plug-ins one module may hold: shell plug-ins hold about a thousand. A report of more
    counts as a crash.
*/
constexpr size_t maxPluginsPerModule = 10000;

/** Judges a finished run of the scanner on a module. A report counts only if every plug-in in it
    is of that module (on Windows, the module or a binary inside its bundle): else the module
    counts as crashed, with the detail "report names another module".
*/
ScanOutcome judgeScan (const ProcessRun& run, const juce::String& module);

/** Runs the scanner on one module (its only argument) within the time limit and judges the run;
    or says why the scanner could not be started.
*/
Expected<ScanOutcome> scanModule (const juce::File& scanner, const juce::String& module,
                                  std::chrono::milliseconds timeLimit, std::function<bool()> shouldStop = {});

} // namespace vst3scan
