// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

/** How a CID's text becomes the 16 bytes of a TUID: plain on Linux and Mac; COM on Windows, where
    the first 8, next 4 and next 4 characters are a GUID's Data1, Data2 and Data3, stored little-endian.
*/
enum class CidByteOrder
{
    plain,
    com
};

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
