// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/*  Which files of a VST3 bundle a scan reads, answered once for the scan format, the Windows bundle
    format and the folder scan's fingerprint, so that a module counts as changed exactly when what
    its scan reads has.
*/

/** The module-information files a bundle may hold, in the order the scan tries them. */
juce::Array<juce::File> moduleInfoFiles (const juce::File& bundle);

/** The binaries a scan may load from a bundle. On Linux the one shared library JUCE loads,
    Contents/<machine>-linux/<bundle name>.so, whether or not it exists. On Windows every entry under
    the folder whose name ends in ".vst3", searching the folder's tree but not inside such an entry,
    in the directory's own order. None on other systems.
*/
juce::Array<juce::File> moduleBinaries (const juce::File& bundle);
