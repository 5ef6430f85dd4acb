#pragma once

#include "ModuleScan.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace vst3scan
{

/** A KnownPluginList::CustomScanner that scans each VST3 module in a vst3scan process of its own,
    with a time limit, so that a module that crashes or hangs costs the host nothing but that module:

        knownPlugins.setCustomScanner (std::make_unique<vst3scan::OutOfProcessScanner> (scanner, std::chrono::seconds (30)));

    What each scan comes to in JUCE's list:
    - a report: its plug-ins are listed;
    - the module failed to load, or is no module: nothing listed, and PluginDirectoryScanner names it
      in getFailedFiles();
    - it crashed or was still running at the time limit, or its report names another module or more
      than 10000 plug-ins: it is blacklisted;
    - the scan was cancelled (shouldExit()): the scanner is killed, nothing is listed.
    Other formats are scanned in the host's process by the format itself, as without a custom scanner.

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

private:
    const juce::File scanner;
    const std::chrono::milliseconds timeLimit;

    std::mutex lock;
    std::condition_variable callEnded;
    int callsRunning = 0;
    std::atomic<int> generation { 0 };   // moved on by scanFinished: the calls of before stop

    JUCE_DECLARE_NON_COPYABLE (OutOfProcessScanner)
};

} // namespace vst3scan
