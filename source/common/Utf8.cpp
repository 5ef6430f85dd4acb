// SPDX-License-Identifier: GPL-3.0-or-later
#include "Utf8.h"

namespace
{

// The well-formed sequences of RFC 3629, section 4: the range of the byte after the lead rules out
// overlong forms, surrogates and code points past U+10FFFF; every later byte is 0x80-0xBF.
struct Sequence
{
    unsigned char firstLead, lastLead;
    size_t length;
    unsigned char low, high;
};

constexpr Sequence sequences[] {
    { 0xc2, 0xdf, 2, 0x80, 0xbf },
    { 0xe0, 0xe0, 3, 0xa0, 0xbf },
    { 0xe1, 0xec, 3, 0x80, 0xbf },
    { 0xed, 0xed, 3, 0x80, 0x9f },
    { 0xee, 0xef, 3, 0x80, 0xbf },
    { 0xf0, 0xf0, 4, 0x90, 0xbf },
    { 0xf1, 0xf3, 4, 0x80, 0xbf },
    { 0xf4, 0xf4, 4, 0x80, 0x8f },
};

// The length of the well-formed sequence at text, or 0.
size_t sequenceAt (const unsigned char* text, size_t available)
{
    for (const auto& s : sequences)
    {
        if (text[0] < s.firstLead || text[0] > s.lastLead)
            continue;

        if (available < s.length || text[1] < s.low || text[1] > s.high)
            return 0;

        for (size_t k = 2; k < s.length; ++k)
            if ((text[k] & 0xc0) != 0x80)
                return 0;

        return s.length;
    }

    return 0;
}

} // namespace

bool isValidUtf8 (const char* bytes, size_t size)
{
    const auto* text = reinterpret_cast<const unsigned char*> (bytes);

    for (size_t i = 0; i < size;)
    {
        const auto length = text[i] < 0x80 ? 1 : sequenceAt (text + i, size - i);

        if (length == 0)
            return false;

        i += length;
    }

    return true;
}
