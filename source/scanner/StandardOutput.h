// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/** Writes the text's UTF-8 bytes and one end-of-line to standard output and flushes it; false if
    the bytes did not all reach the stream (a full disk, a closed descriptor).
*/
bool writeLine (const juce::String& text);
