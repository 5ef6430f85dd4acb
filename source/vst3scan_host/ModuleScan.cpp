#include "ModuleScan.h"

#if ! JUCE_WINDOWS
 #include <cstring>
#endif

namespace vst3scan
{

namespace
{

juce::String findMessage (const juce::String& output)
{
    for (auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith ("ERROR: "))
            return line.trimEnd();

    return {};
}

std::optional<std::vector<juce::PluginDescription>> readReport (const juce::String& text)
{
    const auto document = juce::parseXML (text);

    if (document == nullptr || ! document->hasTagName ("SCAN_RESULT"))
        return {};

    std::vector<juce::PluginDescription> plugins;

    for (auto* element : document->getChildWithTagNameIterator ("PLUGIN"))
    {
        juce::PluginDescription description;

        if (description.loadFromXml (*element))
            plugins.push_back (description);
    }

    if (plugins.empty())
        return {};

    return plugins;
}

// A plug-in may write to standard output before the report starts, an XML document of its own
// among it, so the report is the first document that begins a line with the XML header and reads as
// a scan report. The text is walked once: indexing a juce::String counts from its start each time,
// which made a plug-in's thousands of lines of chatter take minutes.
std::optional<std::vector<juce::PluginDescription>> findReport (const juce::String& output)
{
    for (auto line = output.getCharPointer(); ! line.isEmpty();)
    {
        if (line.compareUpTo (juce::CharPointer_ASCII ("<?xml"), 5) == 0)
            if (auto plugins = readReport (juce::String (line)))
                return plugins;

        const auto lineEnd = line.indexOf ((juce::juce_wchar) '\n');

        if (lineEnd < 0)
            break;

        line += lineEnd + 1;
    }

    return {};
}

juce::String signalName (unsigned int signal)
{
   #if JUCE_WINDOWS
    return "signal " + juce::String (signal);
   #else
    if (const auto* abbreviation = sigabbrev_np ((int) signal))
        return "SIG" + juce::String (abbreviation);

    return "signal " + juce::String (signal);
   #endif
}

// The scanner's own statuses for a path that is no module, or no longer there.
bool saysNotAModule (unsigned int status)
{
   #if JUCE_WINDOWS
    // The C run-time's abort() also ends a process with 3, and a plug-in's abort is far likelier
    // than a pipe this process reads failing the scanner's writes.
    return status == 1 || status == 2;
   #else
    return status >= 1 && status <= 3;
   #endif
}

} // namespace

ScanOutcome judgeScan (const ProcessRun& run)
{
    using Kind = ScanOutcome::Kind;

    ScanOutcome outcome;
    outcome.duration = run.duration;

    const auto output = juce::String::fromUTF8 (run.standardOutput.data(), (int) run.standardOutput.size());

    switch (run.end.kind)
    {
        case ProcessEnd::Kind::timedOut:
            outcome.kind = Kind::timedOut;
            return outcome;

        case ProcessEnd::Kind::stopped:
            outcome.kind = Kind::stopped;
            return outcome;

        case ProcessEnd::Kind::signalled:
            outcome.kind = Kind::crashed;
            outcome.detail = signalName (run.end.code);
            return outcome;

        case ProcessEnd::Kind::exception:
            outcome.kind = Kind::crashed;
            outcome.detail = "exception 0x" + juce::String::toHexString ((juce::int64) run.end.code);
            return outcome;

        case ProcessEnd::Kind::exited:
            break;
    }

    if (run.end.code == 0)
    {
        if (auto plugins = findReport (output))
        {
            outcome.kind = Kind::described;
            outcome.plugins = std::move (*plugins);
            return outcome;
        }

        const auto message = findMessage (output);
        outcome.kind = message.isEmpty() ? Kind::crashed : Kind::failedToLoad;
        outcome.detail = message.isEmpty() ? juce::String ("no report") : message;
        return outcome;
    }

    if (saysNotAModule (run.end.code))
    {
        outcome.kind = Kind::notAModule;
        outcome.detail = findMessage (output);
        return outcome;
    }

    outcome.kind = Kind::crashed;
    outcome.detail = "exit status " + juce::String (run.end.code);
    return outcome;
}

Expected<ScanOutcome> scanModule (const juce::File& scanner, const juce::String& module,
                                  std::chrono::milliseconds timeLimit, std::function<bool()> shouldStop)
{
    ProcessLimits limits;
    limits.timeLimit = timeLimit;
    limits.shouldStop = std::move (shouldStop);

    auto run = runProcess ({ scanner.getFullPathName().toStdString(), module.toStdString() }, limits);

    if (! run)
        return Failure { run.reason() };

    return judgeScan (*run);
}

} // namespace vst3scan
