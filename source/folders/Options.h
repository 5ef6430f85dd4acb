// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <chrono>

/** What goes to the output: JUCE's plug-in list, or the JSON document of the run. */
enum class OutputFormat
{
    list,
    json
};

/** What standard error gets as the run goes: lines for a person, or one JSON object a line. */
enum class ProgressFormat
{
    text,
    json
};

/** What one run of vst3scan-folders is asked to do. */
struct Options
{
    juce::StringArray operands; // folders and modules, as given; empty: the standard VST3 folders
    juce::String output;        // the list's (or document's) path; empty: standard output
    juce::File cache, scanner;
    int jobs = 1;
    std::chrono::seconds timeLimit { 30 }; // for each module; zero: none
    bool retry = false, rescan = false, quiet = false;
    bool allowEmpty = false; // a list of no VST3 module may replace one that holds some
    bool failedOnly = false; // --failed: show what the cache remembers as failed, scan nothing
    OutputFormat format = OutputFormat::list;
    ProgressFormat progress = ProgressFormat::text;
};

struct CommandLine
{
    enum class Action
    {
        scan,
        help,
        version,
        usageError
    };

    Action action = Action::scan;
    Options options;
    juce::String error; // for a usage error: one line naming the option or value
};

/** Reads the arguments after the program's path. */
CommandLine parseCommandLine (const juce::StringArray& arguments);

juce::String usageText();
juce::String helpText();
