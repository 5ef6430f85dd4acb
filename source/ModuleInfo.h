#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>
#include <vector>

namespace juce { class PluginDescription; }

/** Describes a VST3 bundle from its module-information file (moduleinfo.json) without loading its
    code, as JUCE 8 does and JUCE 7 cannot. Steps aside, by returning nothing, for any file that is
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

/** The module information in these bytes; nullopt if they are not a usable file. */
std::optional<ModuleInfo> parseModuleInfo (const char* data, size_t size);

/** Reads and parses a regular file of at most maxModuleInfoSize bytes; nullopt otherwise. */
std::optional<ModuleInfo> readModuleInfo (const juce::File& file);

/** How a CID's text becomes the 16 bytes of a TUID: plain on Linux and Mac; COM on Windows, where
    the first 8, next 4 and next 4 characters are a GUID's Data1, Data2 and Data3, stored little-endian.
*/
enum class CidByteOrder { plain, com };

/** The TUID a CID string stands for; nullopt unless it is exactly 32 bytes long. Each pair of
    characters is one byte in hex; a pair that is not two hex digits gives 0.
*/
std::optional<std::array<juce::uint8, 16>> tuidFromCid (const juce::String& cid, CidByteOrder order);

/** JUCE's two identifiers of a VST3 class: uniqueId hashes the TUID's four 32-bit words as the
    SDK's FUID reads them in that byte order, deprecatedUid hashes its 16 bytes as char.
*/
struct Vst3ClassIds
{
    int uniqueId = 0, deprecatedUid = 0;
};

Vst3ClassIds idsFromTuid (const std::array<juce::uint8, 16>& tuid, CidByteOrder order);

/** One description per class whose Category is exactly "Audio Module Class", in file order, with no
    de-duplication; a class whose CID is not 32 bytes is skipped. `bundle` gives fileOrIdentifier
    (its full path) and lastFileModTime. Defined in ModuleInfoDescriptions.cpp, which needs
    juce_audio_processors; everything else here needs only juce_core.
*/
void appendDescriptions (const ModuleInfo& info,
                         const juce::File& bundle,
                         CidByteOrder order,
                         juce::OwnedArray<juce::PluginDescription>& results);
