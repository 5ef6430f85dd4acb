// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/** Which of standard input, output and error were closed when the process started. */
struct ClosedStandardStreams
{
    bool input = false, output = false, error = false;
};

/** Opens each standard descriptor that is closed on the null device, so that no file, pipe or
    socket the program opens later takes its number and receives what was meant for standard
    output or error. Called first thing in main, before JUCE starts up (its message loop opens a
    socket pair). On Windows a missing standard handle is only reported: handles have no numbers
    that a later file could take.
*/
ClosedStandardStreams openClosedStandardStreams();
