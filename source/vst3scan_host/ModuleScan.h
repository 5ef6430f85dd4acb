// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "process/ChildProcess.h"
#include "ScanOutcome.h"
#include "UntrustedXml.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vst3scan
{

/** The most plug-ins one module may hold: shell plug-ins hold about a thousand. A report of more
    counts as a crash.
*/
constexpr size_t maxPluginsPerModule = 10000;

/** Whether a description names the module as its file: on Windows the module, or a binary inside
    its bundle; elsewhere exactly the module's path.
*/
bool describesModule (const juce::PluginDescription&, const juce::File& module);

/** Judges a finished run of the scanner on a module. A report counts only if every plug-in in it
    is of that module (on Windows, the module or a binary inside its bundle): else the module
    counts as crashed, with the detail "report names another module"; so does a report of a plug-in
    of another format ("report names a plug-in of another format").
*/
ScanOutcome judgeScan (const ProcessRun& run, const juce::String& module);

/** Runs the scanner on one module (its only argument) within the time limit and judges the run
    (a module that reached the limit has the limit as its detail); or says why the scanner could
    not be started.
*/
Expected<ScanOutcome> scanModule (const juce::File& scanner, const juce::String& module,
                                  std::chrono::milliseconds timeLimit, std::function<bool()> shouldStop = {});

} // namespace vst3scan
