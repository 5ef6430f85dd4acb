#pragma once

#include <juce_core/juce_core.h>

/** Writes the text's UTF-8 bytes and one end-of-line to standard output and flushes it. */
void writeLine (const juce::String& text);
