// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModuleScan.h"

#if ! JUCE_WINDOWS
 #include <cstring>
#endif

namespace vst3scan
{

namespace
{

// The first line that begins "ERROR: ", looked for in place: the output may be megabytes long.
// Lines end at CR or LF, as juce::StringArray::fromLines has them.
juce::String findMessage (std::string_view output)
{
    for (size_t line = 0; line < output.size();)
    {
        const auto end = std::min (output.find_first_of ("\r\n", line), output.size());

        if (output.substr (line, 7) == "ERROR: ")
            return juce::String::fromUTF8 (output.data() + line, (int) (end - line)).trimEnd();

        line = end + 1;
    }

    return {};
}

// Whether a description is of the module scanned: on Windows the module, or a binary inside its
// bundle (a bundle's binary is what the scanner loads and names).
bool describesModule (const juce::PluginDescription& description, const juce::File& module)
{
    const auto& file = description.fileOrIdentifier;
    const auto path = module.getFullPathName();

#if JUCE_WINDOWS
    if (file.equalsIgnoreCase (path))
        return true;

    const auto inside = file.substring (path.length() + 1);

    return file.startsWithIgnoreCase (path + "\\") && inside.endsWithIgnoreCase (".vst3")
        && ! inside.containsChar ('/') && ! ("\\" + inside + "\\").contains ("\\..\\");
#else
    return file == path;
#endif
}

// What a document that reads as a scan report comes to: its descriptions, or why the module
// counts as crashed though it printed one.
struct Report
{
    std::vector<juce::PluginDescription> plugins;
    juce::String refusal;
};

std::optional<Report> readReport (std::string_view text, const juce::File& module)
{
    const auto document = parseUntrustedXml (text);

    if (! document || ! (*document)->hasTagName ("SCAN_RESULT"))
        return {};

    Report report;

    for (auto* element : (*document)->getChildWithTagNameIterator ("PLUGIN"))
    {
        juce::PluginDescription description;

        if (! description.loadFromXml (*element))
            continue;

        // No module's entry may stand for another's, in the list or in the cache.
        if (! describesModule (description, module))
            return Report { {}, "report names another module" };

        if (report.plugins.size() == maxPluginsPerModule)
            return Report { {}, "report names more than " + juce::String (maxPluginsPerModule) + " plug-ins" };

        report.plugins.push_back (description);
    }

    if (report.plugins.empty())
        return {};

    return report;
}

// Where the next document that begins a line with the XML header starts, from `from` on.
size_t nextDocumentStart (std::string_view output, size_t from)
{
    if (from == 0 && output.substr (0, 5) == "<?xml")
        return 0;

    const auto found = output.find ("\n<?xml", from == 0 ? 0 : from - 1);
    return found == std::string_view::npos ? found : found + 1;
}

// A plug-in may write to standard output before the report starts, an XML document of its own
// among it, so the report is the first document that begins a line with the XML header and reads as
// a scan report. Each such document is read only up to the next one: a report never holds a line
// that begins with the header (its text is plain ASCII with every '<' in a value written as an
// entity), and so the whole output is looked at once, however many headers a plug-in printed.
std::optional<Report> findReport (std::string_view output, const juce::File& module)
{
    for (auto start = nextDocumentStart (output, 0); start != std::string_view::npos;)
    {
        const auto next = nextDocumentStart (output, start + 1);
        const auto end = next == std::string_view::npos ? output.size() : next;

        if (auto report = readReport (output.substr (start, end - start), module))
            return report;

        start = next;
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

ScanOutcome judgeScan (const ProcessRun& run, const juce::String& module)
{
    using Kind = ScanOutcome::Kind;

    ScanOutcome outcome;
    outcome.duration = run.duration;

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
        if (auto report = findReport (run.standardOutput, juce::File::getCurrentWorkingDirectory().getChildFile (module)))
        {
            outcome.kind = report->refusal.isEmpty() ? Kind::described : Kind::crashed;
            outcome.detail = report->refusal;
            outcome.plugins = std::move (report->plugins);
            return outcome;
        }

        const auto message = findMessage (run.standardOutput);
        outcome.kind = message.isEmpty() ? Kind::crashed : Kind::failedToLoad;
        outcome.detail = message.isEmpty() ? juce::String ("no report") : message;
        return outcome;
    }

    if (saysNotAModule (run.end.code))
    {
        outcome.kind = Kind::notAModule;
        outcome.detail = findMessage (run.standardOutput);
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

    const auto started = std::chrono::steady_clock::now();
    auto run = runProcess ({ scanner.getFullPathName().toStdString(), module.toStdString() }, limits);

    if (! run)
        return Failure { run.reason() };

    if (limits.shouldStop && limits.shouldStop())
        run->end = { ProcessEnd::Kind::stopped, 0 };

    auto outcome = judgeScan (*run, module);

    // Reading what the scanner printed counts against the module's time limit.
    if (timeLimit.count() > 0 && std::chrono::steady_clock::now() - started > timeLimit)
    {
        outcome.kind = ScanOutcome::Kind::timedOut;
        outcome.plugins.clear();
    }

    if (outcome.kind == ScanOutcome::Kind::timedOut)
        outcome.detail = timeLimitText (timeLimit);

    return outcome;
}

} // namespace vst3scan
