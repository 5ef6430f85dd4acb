// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vst3scan_host/process/Expected.h"

#include <juce_core/juce_core.h>

/** Whether the system's loader can map the bundle's binary without faulting: a well-formed ELF
    shared object for this machine whose loadable segments all lie inside the file. The loader
    itself does not check the last point, and dies of SIGBUS on a module that was cut short.
    If not, why, naming the binary by its path inside the bundle: for a binary that is not there,
    what the bundle has instead; for one of another machine, its ELF machine and this one's.
*/
vst3scan::Expected<> checkLoadable (const juce::File& bundle, const juce::File& binary);
