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

// The scanner's messages, which it writes after whatever the plug-in printed, maybe on the line a
// plug-in left open.
const std::string_view scannerMessages[] { "ERROR: Failed to load (", "ERROR: Plugin file does not exist: ",
                                           "ERROR: No valid plugin path or identifier provided.",
                                           "ERROR: Unsupported format or architecture mismatch." };

// The scanner's message: the first of its own wherever it starts, else the first line that begins
// "ERROR: " (another scanner's), up to the line's end. Looked for in place: the output may be
// megabytes long. Lines end at CR or LF, as juce::StringArray::fromLines has them.
juce::String findMessage (std::string_view output)
{
    auto start = std::string_view::npos;

    for (auto at = output.find ("ERROR: "); at != std::string_view::npos && start == std::string_view::npos;
         at = output.find ("ERROR: ", at + 1))
        for (const auto message : scannerMessages)
            if (output.substr (at, message.size()) == message)
                start = at;

    for (size_t line = 0; line < output.size() && start == std::string_view::npos;)
    {
        const auto end = std::min (output.find_first_of ("\r\n", line), output.size());

        if (output.substr (line, 7) == "ERROR: ")
            start = line;

        line = end + 1;
    }

    if (start == std::string_view::npos)
        return {};

    const auto end = std::min (output.find_first_of ("\r\n", start), output.size());
    return juce::String (validUtf8 (output.substr (start, end - start))).trimEnd();
}

} // namespace

// On Windows the module, or a binary inside its bundle (a bundle's binary is what the scanner
// loads and names).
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

namespace
{

// What a document that reads as a scan report comes to: its descriptions, or why the module
// counts as crashed though it printed one.
struct Report
{
    std::vector<juce::PluginDescription> plugins;
    juce::String refusal;
};

std::optional<Report> readReport (std::string_view text, const juce::File& module, juce::String& unreadable)
{
    const auto document = parseUntrustedXml (text);

    // A document the reader refused is no report; why is kept, in case no other one is.
    if (! document && document.failure().refused && unreadable.isEmpty())
        unreadable = document.reason();

    if (! document || ! (*document)->hasTagName ("SCAN_RESULT"))
        return {};

    Report report;

    for (auto* element : (*document)->getChildWithTagNameIterator ("PLUGIN"))
    {
        juce::PluginDescription description;

        if (! description.loadFromXml (*element))
            continue;

        // No module's entry may stand for another's, in the list or in the cache, nor for another
        // format's.
        if (description.pluginFormatName != "VST3")
            return Report { {}, "report names a plug-in of another format" };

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

// Where the next document that starts with the XML header starts, from `from` on.
size_t nextDocumentStart (std::string_view output, size_t from)
{
    return output.find ("<?xml", from);
}

// A plug-in may write to standard output before the report starts, an XML document of its own
// among it, and leave its last line open, so the report is the first document that starts with the
// XML header, wherever, and reads as a scan report. Each such document is read only up to the next
// header: a report never holds one (its text is plain ASCII with every '<' in a value written as an
// entity), and so the whole output is looked at once, however many headers a plug-in printed.
std::optional<Report> findReport (std::string_view output, const juce::File& module, juce::String& unreadable)
{
    for (auto start = nextDocumentStart (output, 0); start != std::string_view::npos;)
    {
        const auto next = nextDocumentStart (output, start + 1);
        const auto end = next == std::string_view::npos ? output.size() : next;

        if (auto report = readReport (output.substr (start, end - start), module, unreadable))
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
        juce::String unreadable;

        if (auto report = findReport (run.standardOutput, path, unreadable))
        {
            ScanOutcome outcome { report->refusal.isEmpty() ? Kind::described : Kind::crashed, report->refusal };
            outcome.plugins = std::move (report->plugins);
            return outcome;
        }

        if (const auto message = findMessage (run.standardOutput); message.isNotEmpty())
            return { Kind::failedToLoad, message };

        ScanOutcome outcome { Kind::crashed, "no report" };
        outcome.reason = unreadable.isEmpty() ? juce::String() : "what it printed as a report was refused: " + unreadable;
        return outcome;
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

    if (outcome.reason.isEmpty())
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
        return run.failure();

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
