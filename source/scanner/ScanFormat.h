// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The VST3 format a scan is offered to: JUCE's own VST3PluginFormat, with whatever this scanner
    adds where the scan meets the module.
*/
std::unique_ptr<juce::AudioPluginFormat> createScanFormat();
