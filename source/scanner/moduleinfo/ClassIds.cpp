// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClassIds.h"

#include <cstring>

namespace
{

juce::uint8 hexPair (char high, char low)
{
    const auto h = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) high);
    const auto l = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) low);
    return h < 0 || l < 0 ? 0 : (juce::uint8) ((h << 4) | l);
}

juce::uint32 makeLong (juce::uint8 b1, juce::uint8 b2, juce::uint8 b3, juce::uint8 b4)
{
    return ((juce::uint32) b1 << 24) | ((juce::uint32) b2 << 16) | ((juce::uint32) b3 << 8) | (juce::uint32) b4;
}

template <typename Range>
int hashOf (const Range& range)
{
    juce::uint32 value = 0;

    for (const auto& item : range)
        value = (value * 31) + (juce::uint32) item;

    return (int) value;
}

} // namespace

std::optional<std::array<juce::uint8, 16>> tuidFromCid (const juce::String& cid, CidByteOrder order)
{
    const auto* text = cid.toRawUTF8();

    if (std::strlen (text) != 32)
        return {};

    std::array<juce::uint8, 16> tuid {};

    for (size_t i = 0; i < tuid.size(); ++i)
        tuid[i] = hexPair (text[2 * i], text[2 * i + 1]);

    if (order == CidByteOrder::com)
    {
        std::swap (tuid[0], tuid[3]);
        std::swap (tuid[1], tuid[2]);
        std::swap (tuid[4], tuid[5]);
        std::swap (tuid[6], tuid[7]);
    }

    return tuid;
}

Vst3ClassIds idsFromTuid (const std::array<juce::uint8, 16>& t, CidByteOrder order)
{
    // The words FUID::getLong1..4 give: with COM layout the first two undo the GUID's byte swap.
    const auto com = order == CidByteOrder::com;
    const std::array<juce::uint32, 4> words { com ? makeLong (t[3], t[2], t[1], t[0]) : makeLong (t[0], t[1], t[2], t[3]),
                                              com ? makeLong (t[5], t[4], t[7], t[6]) : makeLong (t[4], t[5], t[6], t[7]),
                                              makeLong (t[8], t[9], t[10], t[11]),
                                              makeLong (t[12], t[13], t[14], t[15]) };

    // A TUID is char[16], so each byte is widened as a char (sign-extended on x86 and Windows).
    std::array<char, 16> bytes {};
    std::memcpy (bytes.data(), t.data(), bytes.size());

    return { hashOf (words), hashOf (bytes) };
}
