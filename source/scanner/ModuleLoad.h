// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/*  The moment a module's binary is handed to JUCE to be loaded, after which the plug-in's own code
    may have run in this process.
*/

/** Called just before JUCE loads a module. On Linux it opens the shared C++ library, bound lazily:
    the scanner links its own copy in, and every plug-in brings the shared one along, which JUCE's
    loader would otherwise bind whole (RTLD_NOW) with the module.
*/
void beforeModuleLoad();

/** Whether beforeModuleLoad was called in this run: the plug-in's static destructors and exit
    handlers are then to run as the process exits.
*/
bool moduleMayHaveLoaded();
