// SPDX-License-Identifier: GPL-3.0-or-later
#include "OutOfProcessScanner.h"

namespace vst3scan
{

// Scans each VST3 file in a separate process through scanModule and turns the outcome into what
// JUCE's list expects: descriptions added to the result and a bool. One mutex guards the count of
// running calls and the stored failure texts, while the generation number ties each call to the
// scan it began in. scanFinished moves that number on, which makes the stop callback of earlier
// calls return true, and then sleeps until the count is back to zero.
OutOfProcessScanner::OutOfProcessScanner (juce::File scannerExecutable, std::chrono::milliseconds limit)
    : scanner (std::move (scannerExecutable)), timeLimit (limit)
{
}

OutOfProcessScanner::~OutOfProcessScanner()
{
    scanFinished();
}

bool OutOfProcessScanner::findPluginTypesFor (juce::AudioPluginFormat& format,
                                              juce::OwnedArray<juce::PluginDescription>& result,
                                              const juce::String& fileOrIdentifier)
{
    if (format.getName() != "VST3")
    {
        format.findAllTypesForFile (result, fileOrIdentifier);
        return true;
    }

    int callGeneration = 0;

    {
        // The generation is read under the lock scanFinished holds to raise it, so a call is
        // either counted before that wait or belongs to the next scan.
        const std::lock_guard guard (lock);
        ++callsRunning;
        callGeneration = generation;

        if (startFailureGeneration != callGeneration)
            startFailure.clear();
    }

    // shouldExit() answers for the job of the thread that asks, which is this one.
    const auto scan = scanModule (scanner, fileOrIdentifier, timeLimit,
                                  [&] { return shouldExit() || generation.load() != callGeneration; });

    {
        const std::lock_guard guard (lock);
        --callsRunning;
    }

    callEnded.notify_all();

    // A scanner that cannot be started says nothing about the module: it must not be blacklisted.
    if (! scan)
    {
        reportStartFailure (callGeneration, scan.reason());
        return true;
    }

    for (const auto& plugin : scan->plugins)
        result.add (new juce::PluginDescription (plugin));

    rememberWhy (fileOrIdentifier, *scan);
    // JUCE blacklists the file on false, so a file that merely failed to load returns true with
    // nothing added.
    return ! meaningOf (scan->kind).blacklisted;
}

void OutOfProcessScanner::rememberWhy (const juce::String& fileOrIdentifier, const ScanOutcome& outcome)
{
    const std::lock_guard guard (lock);

    if (outcome.kind == ScanOutcome::Kind::described)
    {
        failureReasons.erase (fileOrIdentifier);
        return;
    }

    const auto words = outcomeWords (outcome.kind, outcome.detail);
    failureReasons[fileOrIdentifier] = outcome.reason.isEmpty() ? words : words + ": " + outcome.reason;
}

juce::String OutOfProcessScanner::getFailureReason (const juce::String& fileOrIdentifier) const
{
    const std::lock_guard guard (lock);
    const auto found = failureReasons.find (fileOrIdentifier);
    return found != failureReasons.end() ? found->second : juce::String();
}

// Once per scan: every module of it fails the same way, and a host shows its user one message.
void OutOfProcessScanner::reportStartFailure (int callGeneration, const juce::String& reason)
{
    {
        const std::lock_guard guard (lock);

        // Test and update share one lock, so of several threads that fail at once just one goes on
        // to log.
        if (startFailureGeneration == callGeneration)
            return;

        startFailureGeneration = callGeneration;
        startFailure = reason;
    }

    // The lock is released by now, so a logger that calls getStartFailure does not deadlock.
    juce::Logger::writeToLog ("Could not start vst3scan, so VST3 modules were not scanned: " + reason);
}

juce::String OutOfProcessScanner::getStartFailure() const
{
    const std::lock_guard guard (lock);
    return startFailure;
}

void OutOfProcessScanner::scanFinished()
{
    std::unique_lock guard (lock);
    ++generation;
    // Waiting releases the lock, which running calls need to count themselves down.
    callEnded.wait (guard, [this] { return callsRunning == 0; });
}

} // namespace vst3scan
