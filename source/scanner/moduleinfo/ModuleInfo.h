// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vst3scan_host/process/Expected.h"

#include <juce_core/juce_core.h>

#include <vector>

/** Describes a VST3 bundle from its module-information file (moduleinfo.json) without loading its
    code, as JUCE 8 does and JUCE 7 cannot. Steps aside, by returning why, for any file that is
    not exactly the VST 3 SDK's module-information format: the scan then loads the module.

    Strings hold the file's bytes as decoded from its escapes, never trimmed and never checked as
    UTF-8; they never contain a NUL.
*/
struct ModuleInfo
{
    struct FactoryInfo
    {
        juce::String vendor, url, email;
        bool classesDiscardable = false, componentNonDiscardable = false, unicode = false;
    };

    struct Snapshot
    {
        juce::String path;
        double scaleFactor = 0.0;
    };

    struct ClassInfo
    {
        juce::String cid, category, name, vendor, version, sdkVersion;
        juce::StringArray subCategories;
        juce::uint32 classFlags = 0;
        juce::int32 cardinality = 0;
        std::vector<Snapshot> snapshots;
    };

    struct Compatibility
    {
        juce::String newCid;
        juce::StringArray oldCids;
    };

    juce::String name, version;
    FactoryInfo factoryInfo;
    std::vector<ClassInfo> classes;
    std::vector<Compatibility> compatibility;
};

/** Files larger than this, or nested deeper than this (the root object is level 1), are unusable. */
constexpr size_t maxModuleInfoSize = 4 * 1024 * 1024;
constexpr int maxModuleInfoDepth = 64;

/** The module information in these bytes, or why they are not a usable file: the line and the
    first fault (the key, the bound, the byte that stopped the reader).
*/
vst3scan::Expected<ModuleInfo> parseModuleInfo (const char* data, size_t size);

/** Reads and parses a regular file of at most maxModuleInfoSize bytes, or says why it cannot be
    used, naming the file.
*/
vst3scan::Expected<ModuleInfo> readModuleInfo (const juce::File& file);

/** Whether the file is within the reader's bounds whatever else it holds: a regular file of at most
    maxModuleInfoSize bytes whose brackets, outside strings and comments, nest at most
    maxModuleInfoDepth levels. Another reader that takes a whole file and recurses once per level
    may be given such a file.
*/
bool isWithinModuleInfoBounds (const juce::File& file);
