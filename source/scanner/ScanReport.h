// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The scan report: a SCAN_RESULT document holding JUCE's own XML form of each description, in
    order, as JUCE's XML writer renders it by default.
*/
juce::String createScanReport (const juce::OwnedArray<juce::PluginDescription>& descriptions);
