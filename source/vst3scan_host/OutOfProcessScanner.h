// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ModuleScan.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

namespace vst3scan
{

/** A KnownPluginList::CustomScanner that scans each VST3 module in a vst3scan process of its own,
    with a time limit, so that a module that crashes or hangs costs the host nothing but that module:

        knownPlugins.setCustomScanner (std::make_unique<vst3scan::OutOfProcessScanner> (vst3scan::findScanner(),
                                                                                       std::chrono::seconds (30)));

    What each scan comes to in JUCE's list:
    - a report: its plug-ins are listed;
    - the module failed to load, or is no module: nothing listed, and PluginDirectoryScanner names it
      in getFailedFiles();
    - it crashed or was still running at the time limit, or its report names another module or more
      than 10000 plug-ins: it is blacklisted;
    - the scan was cancelled (shouldExit()): the scanner is killed, nothing is listed;
    - vst3scan could not be started: nothing listed (the module is not blacklisted), and once per
      scan the reason goes to juce::Logger and to getStartFailure().
    Other formats are scanned in the host's process by the format itself, as without a custom scanner.
    A scan ends with scanFinished(), which PluginDirectoryScanner calls when it is destroyed.

    JUCE calls it from several threads at once when the host scans with several; each call runs a
    scanner of its own.
*/
class OutOfProcessScanner : public juce::KnownPluginList::CustomScanner
{
public:
    /** The vst3scan executable, and how long one module's scan may take (zero: no limit). */
    OutOfProcessScanner (juce::File scannerExecutable, std::chrono::milliseconds timeLimit);
    ~OutOfProcessScanner() override;

    bool findPluginTypesFor (juce::AudioPluginFormat&, juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& fileOrIdentifier) override;

    /** Kills every scanner still running, and waits for their calls to return. */
    void scanFinished() override;

    /** Why the module's last scan listed nothing, in the words vst3scan-folders uses: what became of
        it and, where known, why ("failed to load: libmissingdep.so: cannot open shared object file:
        No such file or directory", "crashed (SIGSEGV): it last wrote: ..."); empty when the scan
        listed its plug-ins, or was never made.
    */
    juce::String getFailureReason (const juce::String& fileOrIdentifier) const;

    /** Why vst3scan could not be started in the scan running or last finished (the first reason
        of that scan, such as "/opt/host/vst3scan: No such file or directory"), or empty if it could.
    */
    juce::String getStartFailure() const;

private:
    void reportStartFailure (int callGeneration, const juce::String& reason);
    void rememberWhy (const juce::String& fileOrIdentifier, const ScanOutcome&);

    const juce::File scanner;
    const std::chrono::milliseconds timeLimit;

    mutable std::mutex lock;
    std::condition_variable callEnded;
    int callsRunning = 0;
    std::atomic<int> generation { 0 }; // moved on by scanFinished: the calls of before stop
    int startFailureGeneration = -1;
    juce::String startFailure;
    std::map<juce::String, juce::String> failureReasons; // by fileOrIdentifier

    JUCE_DECLARE_NON_COPYABLE (OutOfProcessScanner)
};

} // namespace vst3scan
