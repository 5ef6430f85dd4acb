// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/*  Why a run gave no plug-in, for a caller that asks: the environment variable VST3SCAN_REASON_FD
    names an open descriptor (on Windows a handle value the caller made inheritable; 1 and 2 stand
    for standard output and error there too), and the scanner writes to it, once, one line of at
    most maxReasonSize bytes of UTF-8 without control characters and without a line end: why the
    module gave nothing or the path was refused. A run that describes a plug-in writes nothing.
    Standard output, standard error and the exit status are the same with or without it.
*/

constexpr const char* reasonVariable = "VST3SCAN_REASON_FD";
constexpr size_t maxReasonSize = 1024;

/** Takes the descriptor the variable names, if it is open, and removes the variable from the
    environment; the descriptor is closed at exec, so nothing the plug-in starts inherits it
    (0, 1 and 2 are left as they are, and a copy of the one named is written to). Called first in
    main, before any module is opened.
*/
void takeReasonChannel();

/** Whether a caller asked for the reason: without one the scan does nothing to find it out. */
bool wantsReason();

/** Writes the reason, if there is a channel and the text is not empty, and closes the channel. */
void writeReason (const juce::String& reason);

/** Adds a fact about why the scan found nothing so far: the first ones are kept, in order. */
void noteReason (const juce::String& fact);

/** The facts noted, joined by "; ", or a plain "no plug-in found" when there are none. */
juce::String notedReasons();

/** How a reason names a file of the bundle: by its path inside the bundle. */
juce::String nameInBundle (const juce::File& bundle, const juce::File& file);

/** The text as the channel carries it: invalid UTF-8 bytes as \xHH, control characters (C0, DEL,
    C1) as \xHH or \u00HH, cut at a character boundary so that it and a closing "..." fit in
    maxReasonSize bytes.
*/
std::string printableReason (const std::string& text);

/** Why a path that names something absent does not exist: the system's reason. */
juce::String reasonPathIsMissing (const juce::String& path);

/** Why no format takes the path: the quick test's part that failed (the ".vst3" ending, or the
    path's existence, with the system's reason).
*/
juce::String reasonFormatRefused (const juce::String& path);
