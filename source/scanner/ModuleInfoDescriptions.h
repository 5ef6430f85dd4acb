// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scanner/moduleinfo/ClassIds.h"
#include "scanner/moduleinfo/ModuleInfo.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** One description per class whose Category is exactly "Audio Module Class", in file order, with no
    de-duplication; a class whose CID is not 32 bytes is skipped. `bundle` gives fileOrIdentifier
    (its full path) and lastFileModTime. Apart from the reader, which needs only juce_core: this
    needs juce_audio_processors.
*/
void appendDescriptions (const ModuleInfo& info,
                         const juce::File& bundle,
                         CidByteOrder order,
                         juce::OwnedArray<juce::PluginDescription>& results);

/** Notes why a module-information file of the bundle gave no description: the reader's reason, or
    that it holds no audio processor class. Nothing for a file that is not there.
*/
void noteModuleInfoPassedOver (const juce::File& bundle, const juce::File& file, const vst3scan::Expected<ModuleInfo>& info);
