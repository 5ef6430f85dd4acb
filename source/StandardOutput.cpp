/*
 * Writes by byte count and flushes, so a pipe's reader gets each line at once.
 */
#include "StandardOutput.h"

#include <cstdio>

void writeLine (const juce::String& text)
{
    const auto* bytes = text.toRawUTF8();
    std::fwrite (bytes, 1, text.getNumBytesAsUTF8(), stdout);
    std::fputc ('\n', stdout);
    std::fflush (stdout);
}
