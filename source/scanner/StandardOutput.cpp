// SPDX-License-Identifier: GPL-3.0-or-later
#include "StandardOutput.h"

#include <cstdio>

// Writes text and line end, then flushes, since a buffered write may fail only when it is flushed.
bool writeLine (const juce::String& text)
{
    const auto size = text.getNumBytesAsUTF8();

    return std::fwrite (text.toRawUTF8(), 1, size, stdout) == size
        && std::fputc ('\n', stdout) != EOF
        && std::fflush (stdout) == 0
        && ! std::ferror (stdout);
}
