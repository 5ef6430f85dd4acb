// SPDX-License-Identifier: GPL-3.0-or-later
/*******************************************************************************
 The vst3scan host module: JUCE hosts scan VST3 modules out of process with vst3scan.

 BEGIN_JUCE_MODULE_DECLARATION

  ID:                 vst3scan_host
  vendor:             vst3scan
  version:            1.0.0
  name:               vst3scan host
  description:        A KnownPluginList::CustomScanner that scans each VST3 module in a vst3scan process, with a time limit.
  dependencies:       juce_audio_processors
  minimumCppStandard: 17

 END_JUCE_MODULE_DECLARATION
*******************************************************************************/

#pragma once
#define VST3SCAN_HOST_H_INCLUDED

#include <juce_audio_processors/juce_audio_processors.h>

// Without VST3 hosting JUCE has no VST3 format, so the scanner would never be asked to scan.
static_assert (JUCE_PLUGINHOST_VST3, "vst3scan_host scans VST3 modules: set JUCE_PLUGINHOST_VST3=1 in the "
                                     "host's compile definitions (target_compile_definitions in CMake)");

#include "process/ChildProcess.h"
#include "ScanOutcome.h"
#include "UntrustedXml.h"
#include "ModuleScan.h"
#include "OutOfProcessScanner.h"
#include "ScannerLocation.h"
