// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Reasons.h"

#include <juce_core/juce_core.h>

namespace Steinberg
{
class IPluginFactory;
}

/** JUCE's load of one module binary, watched from beside it to tell why it gave no plug-in.

    JUCE (7.0.5, juce_VST3PluginFormat.cpp, DLLHandle) opens the binary with dlopen (RTLD_LOCAL |
    RTLD_NOW) on Linux and LoadLibrary on Windows, calls ModuleEntry (InitDll) if it is there and
    closes the binary again if that returns false, then asks GetPluginFactory for the factory and
    lists its audio processor classes; it keeps the binary open until it shuts down. This opens
    the binary the same way just before JUCE does, so that both share one handle and the module's
    code runs once, at this open; it calls nothing of the module's but GetPluginFactory, and that
    only after JUCE found nothing: ModuleEntry has then run and returned true.
*/
class WatchedLoad
{
public:
    /** Opens the binary, which the reasons name as `shownAs`. */
    WatchedLoad (const juce::File& binary, const juce::String& shownAs);

    /** Closes this handle: JUCE's keeps the module loaded, or the module is unloaded now if JUCE
        closed its own.
    */
    ~WatchedLoad();

    /** Called once JUCE's scan of the binary has ended: if it described nothing, notes why. */
    void noteIfNothing (bool described);

private:
    juce::String whyNothing();

    juce::File binary;
    juce::String shownAs, loadError;
    void* handle = nullptr;

    JUCE_DECLARE_NON_COPYABLE (WatchedLoad)
};

/** Runs scan, JUCE's scan of the binary, watched when a caller wants the reason: when it returns
    false (it described nothing), notes why.
*/
template <typename Scan>
void scanWatched (const juce::File& binary, const juce::String& shownAs, Scan&& scan)
{
    // Without a caller who asks, JUCE's scan runs alone, exactly as it always did.
    if (! wantsReason())
    {
        scan();
        return;
    }

    WatchedLoad load (binary, shownAs);
    load.noteIfNothing (scan());
}

/** What a factory that gave JUCE no plug-in holds: its classes and their categories. */
juce::String describeFactoryClasses (Steinberg::IPluginFactory& factory);
