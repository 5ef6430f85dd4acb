// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClassIds.h"

#include <cstring>

namespace
{

bool isCSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/*  One field of the CID's text, read as the SDK reads it (sscanf's "%x" on the field alone): white
    space passed over, an optional sign, an optional "0x", then hex digits up to the first other
    character, the whole negated for a minus, modulo 2^32. A field without a digit gives 0: the SDK
    reads each byte into a variable set to 0 first (a GUID field keeps whatever it held; 0 here).
*/
juce::uint32 scannedField (const char* text, size_t length)
{
    const auto* p = text;
    const auto* const end = text + length;

    while (p != end && isCSpace (*p))
        ++p;

    const auto negative = p != end && *p == '-';

    if (p != end && (*p == '-' || *p == '+'))
        ++p;

    if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;

    juce::uint32 value = 0;

    for (; p != end; ++p)
    {
        const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p);

        if (digit < 0)
            break;

        value = value * 16 + (juce::uint32) digit;
    }

    return negative ? 0u - value : value;
}

juce::uint32 makeLong (juce::uint8 b1, juce::uint8 b2, juce::uint8 b3, juce::uint8 b4)
{
    return ((juce::uint32) b1 << 24) | ((juce::uint32) b2 << 16) | ((juce::uint32) b3 << 8) | (juce::uint32) b4;
}

template <typename Range>
int hashOf (const Range& range)
{
    // Unsigned arithmetic lets the hash wrap on overflow. Items 1 and 2 give 1 * 31 + 2 = 33.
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
    size_t firstPair = 0;

    if (order == CidByteOrder::com)
    {
        // A GUID's Data1, Data2 and Data3, each from its own field, stored little-endian.
        const auto data1 = scannedField (text, 8);
        const auto data2 = (juce::uint16) scannedField (text + 8, 4);
        const auto data3 = (juce::uint16) scannedField (text + 12, 4);
        const std::array<juce::uint8, 8> head { (juce::uint8) data1, (juce::uint8) (data1 >> 8), (juce::uint8) (data1 >> 16), (juce::uint8) (data1 >> 24),
                                                (juce::uint8) data2, (juce::uint8) (data2 >> 8), (juce::uint8) data3, (juce::uint8) (data3 >> 8) };
        std::copy (head.begin(), head.end(), tuid.begin());
        firstPair = head.size();
    }

    for (auto i = firstPair; i < tuid.size(); ++i)
        tuid[i] = (juce::uint8) scannedField (text + 2 * i, 2);

    return tuid;
}

Vst3ClassIds idsFromTuid (const std::array<juce::uint8, 16>& t, CidByteOrder order)
{
    // The words FUID::getLong1..4 give: with COM layout the first two undo the GUID's byte swap.
    const auto com = order == CidByteOrder::com;
    // Continuing that case, 04 03 02 01 is read back as 0x01020304 and 06 05 08 07 as 0x05060708.
    const std::array<juce::uint32, 4> words { com ? makeLong (t[3], t[2], t[1], t[0]) : makeLong (t[0], t[1], t[2], t[3]),
                                              com ? makeLong (t[5], t[4], t[7], t[6]) : makeLong (t[4], t[5], t[6], t[7]),
                                              makeLong (t[8], t[9], t[10], t[11]),
                                              makeLong (t[12], t[13], t[14], t[15]) };

    // A TUID is char[16], so each byte is widened as a char (sign-extended on x86 and Windows).
    std::array<char, 16> bytes {};
    std::memcpy (bytes.data(), t.data(), bytes.size());

    return { hashOf (words), hashOf (bytes) };
}
