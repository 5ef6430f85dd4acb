// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModuleScan.h"
#include "process/Utf8.h"

#include <cctype>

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
            return juce::String (validUtf8 (output.substr (line, end - line))).trimEnd();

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

// How the scanner ended, read from its output and status: the kind and its detail.
ScanOutcome judgedEnd (const ProcessRun& run, const juce::String& module)
{
    using Kind = ScanOutcome::Kind;

    switch (run.end.kind)
    {
        case ProcessEnd::Kind::timedOut:  return { Kind::timedOut };
        case ProcessEnd::Kind::stopped:   return { Kind::stopped };
        case ProcessEnd::Kind::signalled: return { Kind::crashed, signalName (run.end.code) };
        case ProcessEnd::Kind::exception: return { Kind::crashed, "exception 0x" + juce::String::toHexString ((juce::int64) run.end.code) };
        case ProcessEnd::Kind::exited:    break;
    }

    const auto path = juce::File::getCurrentWorkingDirectory().getChildFile (module);

    if (run.end.code == 0)
    {
        if (auto report = findReport (run.standardOutput, path))
        {
            ScanOutcome outcome { report->refusal.isEmpty() ? Kind::described : Kind::crashed, report->refusal };
            outcome.plugins = std::move (report->plugins);
            return outcome;
        }

        const auto message = findMessage (run.standardOutput);
        return message.isEmpty() ? ScanOutcome { Kind::crashed, "no report" } : ScanOutcome { Kind::failedToLoad, message };
    }

    if (saysNotAModule (run.end.code))
    {
        const auto message = findMessage (run.standardOutput);

        // The scanner always says why it ends so; a module that is there and ends so in silence
        // ended itself, as a plug-in that calls exit while it is opened does.
        if (message.isEmpty() && path.exists())
            return { Kind::crashed, "exited with status " + juce::String (run.end.code) + ", no message" };

        return { Kind::notAModule, message };
    }

    return { Kind::crashed, "exit status " + juce::String (run.end.code) };
}

// The last words a plug-in wrote on standard error before it crashed or hung, about 200 bytes of
// them on one line: what it said last is the likeliest clue. (Standard output holds the scanner's
// own report too; standard error only ever the plug-in's words.)
juce::String lastWords (const ProcessRun& run)
{
    constexpr size_t bound = 200;
    auto text = std::string_view (run.standardError);

    while (! text.empty() && std::isspace ((unsigned char) text.back()))
        text.remove_suffix (1);

    if (text.size() > bound)
    {
        text = text.substr (text.size() - bound);

        // From the start of a character, and of a line if one starts near.
        while (! text.empty() && ((unsigned char) text.front() & 0xc0) == 0x80)
            text.remove_prefix (1);

        if (const auto line = text.find ('\n'); line != std::string_view::npos && line < bound / 2)
            text.remove_prefix (line + 1);
    }

    auto words = juce::String (validUtf8 (text));
    words = juce::StringArray::fromLines (words).joinIntoString (" | ").trim();
    return words;
}

// Why the module failed, as far as can be told: the scanner's own reason, or what the plug-in said
// last before it crashed or hung (how long it ran is the outcome's duration).
juce::String reasonFor (const ScanOutcome& outcome, const ProcessRun& run)
{
    using Kind = ScanOutcome::Kind;

    if (outcome.kind == Kind::failedToLoad || outcome.kind == Kind::notAModule)
        return juce::String (validUtf8 (run.reason)).trim();

    if (outcome.kind != Kind::crashed && outcome.kind != Kind::timedOut)
        return {};

    const auto words = lastWords (run);
    return words.isEmpty() ? juce::String() : "it last wrote: " + words;
}

} // namespace

ScanOutcome judgeScan (const ProcessRun& run, const juce::String& module)
{
    auto outcome = judgedEnd (run, module);
    outcome.duration = run.duration;
    outcome.reason = reasonFor (outcome, run);
    return outcome;
}

Expected<ScanOutcome> scanModule (const juce::File& scanner, const juce::String& module,
                                  std::chrono::milliseconds timeLimit, std::function<bool()> shouldStop)
{
    ProcessLimits limits;
    limits.timeLimit = timeLimit;
    limits.shouldStop = std::move (shouldStop);
    limits.wantReason = true;

    auto run = runProcess ({ scanner.getFullPathName().toStdString(), module.toStdString() }, limits);

    if (! run)
        return Failure { run.reason() };

    if (limits.shouldStop && limits.shouldStop())
        run->end = { ProcessEnd::Kind::stopped, 0 };

    const auto judging = std::chrono::steady_clock::now();
    auto outcome = judgeScan (*run, module);

    // Reading what the scanner printed counts against the module's time limit, as its run does
    // (the time this process was stopped not among it).
    if (timeLimit.count() > 0 && run->duration + (std::chrono::steady_clock::now() - judging) > timeLimit)
    {
        outcome = { ScanOutcome::Kind::timedOut };
        outcome.duration = run->duration;
        outcome.reason = reasonFor (outcome, *run);
    }

    if (outcome.kind == ScanOutcome::Kind::timedOut)
        outcome.detail = timeLimitText (timeLimit);

    outcome.timeLimit = timeLimit;
    return outcome;
}

} // namespace vst3scan
