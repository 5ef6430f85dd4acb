// SPDX-License-Identifier: GPL-3.0-or-later
#include "Progress.h"
#include "JsonOutput.h"
#include "System.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace
{

void writeError (const juce::String& text)
{
    std::fputs (text.toRawUTF8(), stderr);
    // The status line has no newline, so a line-buffered stream would hold it back.
    std::fflush (stderr);
}

juce::String seconds (std::chrono::milliseconds duration)
{
    return juce::String ((double) duration.count() / 1000.0, 3) + " s";
}

// The line cut to fewer characters than the terminal has columns (a line that fills the last column
// wraps on some terminals): the path loses its middle, after the start its words if that leaves the
// path too little room; on a terminal narrower still the line loses its end.
juce::String fitted (const juce::String& start, const juce::String& shortStart, const juce::String& path, int width)
{
    const auto room = width - 1;

    if (width <= 0 || start.length() + path.length() <= room)
        return start + path;

    // The 3 is the "..." put into the path. With width 80 and a start of 40 characters, room is 79
    // and 36 are left for the path: start is kept, with 18 characters from each end of the path.
    const auto& begin = room - start.length() - 3 >= 16 ? start : shortStart;
    const auto forPath = room - begin.length() - 3;

    if (forPath < 8)
        return (begin + path).substring (0, juce::jmax (0, room));

    const auto tail = forPath / 2;
    return begin + path.substring (0, forPath - tail) + "..." + path.substring (path.length() - tail);
}

} // namespace

juce::String printable (const juce::String& text)
{
    juce::String shown;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c >= 0x20 && c != 0x7f && ! (c >= 0x80 && c <= 0x9f))
        {
            shown << juce::String::charToString (c);
            continue;
        }

        // Each byte of the character's UTF-8, as names that are not UTF-8 are shown.
        char bytes[8] {};
        juce::CharPointer_UTF8 (bytes).write (c);

        for (const auto byte : std::string_view (bytes))
            shown << "\\x" << juce::String::toHexString ((int) (unsigned char) byte).paddedLeft ('0', 2);
    }

    return shown;
}

// The terminal line is not drawn for a program that reads JSON lines.
Progress::Progress (bool q, bool statusLine, bool json)
    : quiet (q), jsonLines (json), terminal (statusLine && ! json && standardErrorIsTerminal())
{
}

void Progress::start (int modulesFound, int modulesToScan)
{
    total = modulesToScan;
    done = 0;

    if (jsonLines && ! quiet)
        writeError (progressLine::started (modulesFound, modulesFound - modulesToScan, modulesToScan) + "\n");
}

void Progress::finished (const juce::String& module, const vst3scan::ScanOutcome& outcome)
{
    ++done;

    if (outcome.kind != vst3scan::ScanOutcome::Kind::stopped && vst3scan::meaningOf (outcome.kind).cacheName == nullptr)
        unremembered[module] = outcome;

    if (quiet || terminal)
        return;

    if (jsonLines)
    {
        announce (module);
        writeError (progressLine::moduleFinished (module, outcome, done, total) + "\n");
        return;
    }

    if (outcome.kind == vst3scan::ScanOutcome::Kind::stopped)
        return;

    writeError (printable (vst3scan::progressWords (outcome) + ": " + module + " (" + seconds (outcome.duration) + ")") + "\n");
}

// The scans report when they end, not when they start: a module's start is told when it is first
// seen running, or just before its end for one that ended sooner.
void Progress::announce (const juce::String& module)
{
    if (announced.insert (module).second)
        writeError (progressLine::moduleStarted (module) + "\n");
}

void Progress::waiting (const std::vector<RunningScan>& running)
{
    if (jsonLines && ! quiet)
    {
        // Oldest first, the order they started in.
        auto byStart = running;
        std::stable_sort (byStart.begin(), byStart.end(), [] (auto& a, auto& b) { return a.started < b.started; });

        for (const auto& scan : byStart)
            announce (scan.module);
    }

    if (quiet || ! terminal)
        return;

    const auto count = "[" + juce::String (done) + "/" + juce::String (total) + "] ";
    auto line = count + juce::String ((int) running.size()) + " running";
    auto shortLine = line;
    juce::String path;

    const auto slowest = std::min_element (running.begin(), running.end(),
                                           [] (auto& a, auto& b) { return a.started < b.started; });

    if (slowest != running.end())
    {
        const auto age = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - slowest->started);
        const auto seconds = juce::String ((double) age.count() / 1000.0, 1) + " s: ";
        line << ", slowest " << seconds;
        shortLine = count + seconds;
        path = printable (slowest->module);
    }

    // The width asked each time: the terminal may have been resized.
    writeError ("\r" + fitted (line, shortLine, path, terminalWidth()) + "\x1b[K");
    statusShown = true;
}

Progress::~Progress()
{
    clearStatusLine();
}

void Progress::clearStatusLine()
{
    // Returns to the first column and erases to the end of the line. Only waiting() sets the flag,
    // and only on a terminal, so redirected output gets no escape sequences.
    if (statusShown)
        writeError ("\r\x1b[K");

    statusShown = false;
}

void Progress::showAlways (const juce::String& line)
{
    if (jsonLines)
    {
        writeError (progressLine::message (line) + "\n");
        return;
    }

    clearStatusLine();
    writeError ("vst3scan-folders: " + printable (line) + "\n");
}

void Progress::showUnlessQuiet (const juce::String& line)
{
    if (! quiet)
        showAlways (line);
}

void Progress::ended (int status)
{
    clearStatusLine();

    if (jsonLines)
        writeError (progressLine::ended (status) + "\n");
}
