// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/** Whether the system's loader can map the file without faulting: a well-formed ELF shared object
    for this machine whose loadable segments all lie inside the file. The loader itself does not
    check the last point, and dies of SIGBUS on a module that was cut short.
*/
bool isLoadableBinary (const juce::File& binary);
