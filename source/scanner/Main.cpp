// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModuleLoad.h"
#include "Reasons.h"
#include "ScanFormat.h"
#include "ScanReport.h"
#include "StandardOutput.h"
#include "common/PluginArgument.h"
#include "common/StandardStreams.h"

#include <cstdlib>

// The report or message did not reach standard output: no caller may take the run for a success.
static constexpr int writeFailed = 3;

// Standard output was closed at start: what is written goes to the null device, not to a caller.
static bool outputClosed = false;

// The reason goes to the caller who asked for one (Reasons.h), and nowhere else.
static int finish (const juce::String& text, int status, const juce::String& reason = {})
{
    writeReason (reason);
    const auto result = writeLine (text) && ! outputClosed ? status : writeFailed;

    // With no plug-in loaded, what is left to run at exit (JUCE's run-time guard, static
    // destructors, the C library's exit handlers) has nothing to write: the output is flushed.
#if ! VST3SCAN_SANITIZED
    if (! moduleMayHaveLoaded())
        std::_Exit (result);
#endif

    return result;
}

#if JUCE_WINDOWS
int wmain (int argc, wchar_t* argv[])
#else
int main (int argc, char* argv[])
#endif
{
    outputClosed = openClosedStandardStreams().output;
    takeReasonChannel();

    // Found before JUCE's run-time starts, which these need no part of.
    const auto pluginArgument = selectPluginArgument (argumentsOf (argc, argv));

    if (pluginArgument.isEmpty())
        return finish ("ERROR: No valid plugin path or identifier provided.", 1,
                       "no argument names a module: each is empty or an option (it starts with \"-\")");

    if (juce::File::isAbsolutePath (pluginArgument) && ! juce::File (pluginArgument).exists())
        return finish ("ERROR: Plugin file does not exist: " + pluginArgument, 1, reasonPathIsMissing (pluginArgument));

    // Created before any format is asked and destroyed last: JUCE's VST3 hosting runs on the
    // message thread this sets up.
    const juce::ScopedJuceInitialiser_GUI runtime;

    juce::AudioPluginFormatManager formats;
    formats.addFormat (createScanFormat().release());

    juce::AudioPluginFormat* format = nullptr;

    for (auto* candidate : formats.getFormats())
    {
        if (candidate->fileMightContainThisPluginType (pluginArgument))
        {
            format = candidate;
            break;
        }
    }

    if (format == nullptr)
        return finish ("ERROR: Unsupported format or architecture mismatch.", 2, reasonFormatRefused (pluginArgument));

    juce::KnownPluginList knownPlugins;
    juce::OwnedArray<juce::PluginDescription> found;

    if (! knownPlugins.scanAndAddFile (pluginArgument, true, found, *format) || found.isEmpty())
        return finish ("ERROR: Failed to load (Dependencies missing, license issue, or broken binary).", 0, notedReasons());

    return finish (createScanReport (found), 0);
}
