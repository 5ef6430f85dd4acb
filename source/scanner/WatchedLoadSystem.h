// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/*  The system's loader as JUCE's VST3 hosting uses it (WatchedLoad.h), one file per system. */

/** The entry point JUCE calls once the module is open. */
extern const char* const moduleEntryName;

/** Opens the module as JUCE does; nullptr and the loader's own message if it cannot. */
void* openModule (const juce::File& binary, juce::String& error);

void* findSymbol (void* handle, const char* name);
void closeModule (void* handle);

/** A new handle to the module if it is loaded still, without loading it otherwise. */
void* reopenIfLoaded (const juce::File& binary);
