// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/** The process arguments after the program's own path, in command-line order. An argument that
    is valid UTF-8 is read as UTF-8; any other takes one character per byte (0x80-0xFF become
    U+0080-U+00FF), so no argument is ever lost.
*/
juce::StringArray argumentsOf (int argc, char* argv[]);

#if JUCE_WINDOWS
/** On Windows, the wide command line (wmain) in place of the narrow one, which arrives in the ANSI
    code page and loses every character outside it: each UTF-16 argument is read as it is.
*/
juce::StringArray argumentsOf (int argc, wchar_t* argv[]);
#endif

/** The first argument that, unquoted and trimmed, is neither empty nor an option (a leading "-"),
    in that normalised form; empty if there is none.
*/
juce::String selectPluginArgument (const juce::StringArray& arguments);
