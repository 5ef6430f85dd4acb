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

/** The TUID a CID string stands for, read as the VST 3 SDK reads it; nullopt unless it is exactly
    32 bytes long. Each field (a pair of characters for a byte; in COM order the first 8, 4 and 4
    characters for Data1, Data2 and Data3) is read as C's sscanf "%x" reads it alone: leading white
    space passed over, an optional sign and "0x", then hex digits up to the first other character,
    negated for a minus and cut to the field's size. So "1G" and " 1" give 0x01, "-1" 0xFF, "-F"
    0xF1, and a field without a hex digit ("ZZ", "x1", "+-") gives 0.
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
