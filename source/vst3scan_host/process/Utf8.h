// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vst3scan
{

/** The length of the well-formed UTF-8 sequence at text[i] (no overlong form, no surrogate, nothing
    past U+10FFFF), or 0 if the byte there starts none; codePoint gets its value.
*/
inline size_t utf8SequenceAt (std::string_view text, size_t i, uint32_t& codePoint)
{
    const auto byte = [&] (size_t k) { return (uint32_t) (unsigned char) text[k]; };
    const auto first = byte (i);

    if (first < 0x80)
    {
        codePoint = first;
        return 1;
    }

    // The lead byte gives the length: 0xC0 and 0xC1 would only start overlong forms.
    const size_t length = first >= 0xf0 ? 4 : (first >= 0xe0 ? 3 : (first >= 0xc2 ? 2 : 0));

    if (length == 0 || first > 0xf4 || i + length > text.size())
        return 0;

    codePoint = first & (0x7fu >> length);

    for (size_t k = 1; k < length; ++k)
    {
        if ((byte (i + k) & 0xc0) != 0x80)
            return 0;

        codePoint = (codePoint << 6) | (byte (i + k) & 0x3f);
    }

    const uint32_t smallest[] { 0, 0, 0x80, 0x800, 0x10000 };

    if (codePoint < smallest[length] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return 0;

    return length;
}

/** Whether the text is well-formed UTF-8 throughout. JUCE's own check (CharPointer_UTF8::isValidString)
    does not look at continuation bytes from JUCE 8.0.2 on, and lets surrogates through before.
*/
inline bool isValidUtf8 (std::string_view text)
{
    uint32_t codePoint = 0;

    for (size_t i = 0, n = 0; i < text.size(); i += n)
        if ((n = utf8SequenceAt (text, i, codePoint)) == 0)
            return false;

    return true;
}

/** The text with each byte that starts no well-formed sequence replaced by U+FFFD. */
inline std::string validUtf8 (std::string_view text)
{
    std::string valid;
    uint32_t codePoint = 0;

    for (size_t i = 0; i < text.size();)
    {
        if (const auto n = utf8SequenceAt (text, i, codePoint))
        {
            valid.append (text.substr (i, n));
            i += n;
        }
        else
        {
            valid.append ("\xef\xbf\xbd");
            ++i;
        }
    }

    return valid;
}

} // namespace vst3scan
