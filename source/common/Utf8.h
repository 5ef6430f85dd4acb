// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>

/** Whether the bytes are well-formed UTF-8: no stray or missing continuation byte, no overlong
    form, no surrogate, nothing past U+10FFFF. JUCE's CharPointer_UTF8::isValidString is not used:
    what it lets through differs between JUCE releases (from 8.0.2 on it no longer looks at the
    continuation bytes).
*/
bool isValidUtf8 (const char* bytes, size_t size);
