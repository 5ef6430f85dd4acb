// SPDX-License-Identifier: GPL-3.0-or-later
#include "PluginArgument.h"
#include "vst3scan_host/process/Utf8.h"

// Validity is checked on the raw bytes before any decoding. A lone 0xE9 is not valid UTF-8, so it
// takes the second path and becomes U+00E9.
static juce::String argumentText (const char* bytes)
{
    if (vst3scan::isValidUtf8 (bytes))
        return juce::String::fromUTF8 (bytes);

    return juce::String (juce::CharPointer_ASCII (bytes));
}

juce::StringArray argumentsOf (int argc, char* argv[])
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (argumentText (argv[i]));

    return arguments;
}

#if JUCE_WINDOWS
juce::StringArray argumentsOf (int argc, wchar_t* argv[])
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String (juce::CharPointer_UTF16 (argv[i])));

    return arguments;
}
#endif

juce::String selectPluginArgument (const juce::StringArray& arguments)
{
    for (const auto& argument : arguments)
    {
        // Quotes come off before the trim, so spaces just inside them go too. The option test sees
        // this cleaned form, so a quoted "-x" is also skipped.
        const auto candidate = argument.unquoted().trim();

        if (candidate.isNotEmpty() && ! candidate.startsWith ("-"))
            return candidate;
    }

    return {};
}
