// SPDX-License-Identifier: GPL-3.0-or-later
#include "Json5Reader.h"

#include <algorithm>
#include <cstring>

// Reads JSON with some JSON5 additions (comments, single quotes, bare keys, hex and signed
// numbers) by moving one cursor, pos, towards end. The readers return false when the text does not
// fit, and the cursor then stays where reading stopped. Where a specific cause is known, fail
// records it with its position; otherwise failure makes its message from the character at the
// cursor. So after a false that is not followed by trying another form, reading must stop for the
// message to point at the right place.
bool Json5Reader::skipSpace()
{
    while (pos != end)
    {
        const auto c = *pos;

        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
        {
            ++pos;
        }
        else if (c == '/' && end - pos >= 2 && pos[1] == '/')
        {
            // Stops at the line end without consuming it; the next turn of the outer loop skips it
            // as white space.
            while (pos != end && *pos != '\n' && *pos != '\r')
                ++pos;
        }
        else if (c == '/' && end - pos >= 2 && pos[1] == '*')
        {
            pos += 2;

            for (;;)
            {
                if (end - pos < 2)
                    return fail ("a comment that is not closed");

                if (pos[0] == '*' && pos[1] == '/')
                    break;

                ++pos;
            }

            pos += 2;
        }
        else if (c == '/')
        {
            return fail ("a \"/\" that starts no comment");
        }
        else
        {
            break;
        }
    }

    return true;
}

bool Json5Reader::expect (char c)
{
    if (! at (c))
        return false;

    ++pos;
    return true;
}

// Returns false with no fault recorded if no quote is here, and with a fault once a string has
// begun. Only the opening kind of quote ends the string, so "it's" needs no escape, and raw line
// ends are kept as content.
bool Json5Reader::readStringBytes (std::string& out)
{
    if (! (at ('"') || at ('\'')))
        return false;

    const auto quote = *pos++;
    out.clear();

    for (;;)
    {
        if (pos == end)
            return fail ("a string that is not closed");

        // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as less than 0x20 below.
        const auto c = (unsigned char) *pos++;

        if (c == (unsigned char) quote)
            return true;

        if (c == '\\')
        {
            if (! readEscape (out))
                return fail ("an escape that is not allowed in a string");
        }
        else if (c < 0x20 && c != '\n' && c != '\r')
        {
            // Steps back so that the fault is placed on the control character, not after it.
            --pos;
            return fail ("control character " + std::to_string (c) + " in a string");
        }
        else
        {
            out.push_back ((char) c);
        }
    }
}

bool Json5Reader::readString (juce::String& out)
{
    if (! readStringBytes (scratch))
        return false;

    // The bytes as they are: invalid UTF-8 is kept, and JUCE's decoder reads it without harm.
    out = juce::String (juce::CharPointer_UTF8 (scratch.data()),
                        juce::CharPointer_UTF8 (scratch.data() + scratch.size()));
    return true;
}

// A quoted key may be empty, but a bare one needs at least one character.
bool Json5Reader::readKey (std::string& out)
{
    if (at ('"') || at ('\''))
        return readStringBytes (out);

    out.clear();

    while (pos != end && isIdentifierChar (*pos, out.empty()))
        out.push_back (*pos++);

    return ! out.empty();
}

// Moves the cursor only on a full match, so callers can try one word after another. What follows
// the word is not checked: "nullx" leaves "x" for the next read.
bool Json5Reader::readLiteral (const char* word)
{
    const auto length = std::strlen (word);

    if ((size_t) (end - pos) < length || std::memcmp (pos, word, length) != 0)
        return false;

    pos += length;
    return true;
}

bool Json5Reader::readBool (bool& out)
{
    if (readLiteral ("true"))
    {
        out = true;
        return true;
    }
    if (readLiteral ("false"))
    {
        out = false;
        return true;
    }
    return false;
}

// Marks the number's text from start up to stop, sign included, without converting it. On failure
// a sign already read stays consumed.
bool Json5Reader::readNumber (const char*& start, const char*& stop)
{
    start = pos;

    if (at ('+') || at ('-'))
        ++pos;

    if (! readLiteral ("Infinity") && ! readLiteral ("NaN") && ! readUnsignedNumber())
        return false;

    stop = pos;
    return true;
}

bool Json5Reader::readDouble (double& out)
{
    const char* start = nullptr;
    const char* stop = nullptr;

    if (! readNumber (start, stop))
        return false;

    return std::from_chars (start, stop, out).ec == std::errc();
}

// Keeps only the first fault, so an outer reader that fails in consequence cannot replace the
// inner cause. The result is false so that callers can return it directly.
bool Json5Reader::fail (const std::string& why)
{
    if (faultAt == nullptr)
    {
        fault = why;
        faultAt = pos;
    }

    return false;
}

std::string Json5Reader::failure() const
{
    const auto at = faultAt != nullptr ? faultAt : pos;
    const auto line = 1 + std::count (text, at, '\n');

    if (faultAt != nullptr)
        return "line " + std::to_string (line) + ": " + fault;

    if (at == end)
        return "line " + std::to_string (line) + ": the file ends too early";

    const auto c = (unsigned char) *at;
    // Only visible ASCII is quoted; a space is shown as "byte 32" and 0xC3 as "byte 195".
    const auto shown = c > 0x20 && c < 0x7f ? "\"" + std::string (1, (char) c) + "\"" : "byte " + std::to_string (c);
    return "line " + std::to_string (line) + ": unexpected " + shown;
}

// Checks the value's syntax and drops its content. Nested values go one level deeper through the
// callbacks, and strings overwrite scratch.
bool Json5Reader::skipValue (int depth)
{
    if (at ('{'))
        return readObject (depth, [this, depth] (const std::string&) { return skipValue (depth + 1); });

    if (at ('['))
        return readArray (depth, [this, depth] { return skipValue (depth + 1); });

    if (at ('"') || at ('\''))
        return readStringBytes (scratch);

    bool flag = false;
    const char* start = nullptr;
    const char* stop = nullptr;

    return readLiteral ("null") || readBool (flag) || readNumber (start, stop);
}

bool Json5Reader::isIdentifierChar (char c, bool first)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'
        || (! first && isDigit (c));
}

bool Json5Reader::readUnsignedNumber()
{
    if (at ('0') && end - pos >= 2 && (pos[1] == 'x' || pos[1] == 'X'))
    {
        pos += 2;
        const auto digits = pos;

        while (pos != end && isHexDigit (*pos))
            ++pos;

        // "0x" with no hex digit after it is refused.
        return pos != digits;
    }

    const auto integerStart = pos;

    // A leading zero is the whole integer part, so "007" leaves "07" where a comma should be.
    if (! expect ('0'))
        while (pos != end && isDigit (*pos))
            ++pos;

    // Digits on either side of the point are enough: "5." and ".5" pass, "." alone does not.
    auto hasDigits = pos != integerStart;

    if (expect ('.'))
    {
        const auto fractionStart = pos;

        while (pos != end && isDigit (*pos))
            ++pos;

        hasDigits = hasDigits || pos != fractionStart;
    }

    if (! hasDigits)
        return false;

    if (at ('e') || at ('E'))
    {
        ++pos;

        if (at ('+') || at ('-'))
            ++pos;

        const auto exponentStart = pos;

        while (pos != end && isDigit (*pos))
            ++pos;

        // Once an "e" is read, an exponent digit is required, so "1e" and "1e+" are refused.
        return pos != exponentStart;
    }

    return true;
}

bool Json5Reader::readHex4 (juce::uint32& out)
{
    if (end - pos < 4)
        return false;

    out = 0;

    for (int i = 0; i < 4; ++i)
    {
        // The cursor moves past a character even when it is no hex digit.
        const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *pos++);

        if (digit < 0)
            return false;

        out = (out << 4) | (juce::uint32) digit;
    }

    return true;
}

bool Json5Reader::readEscape (std::string& out)
{
    if (pos == end)
        return false;

    switch (*pos++)
    {
        case '"':  out.push_back ('"'); return true;
        case '\'': out.push_back ('\''); return true;
        case '\\': out.push_back ('\\'); return true;
        case '/':  out.push_back ('/'); return true;
        case 'b':  out.push_back ('\b'); return true;
        case 'f':  out.push_back ('\f'); return true;
        case 'n':  out.push_back ('\n'); return true;
        case 'r':  out.push_back ('\r'); return true;
        case 't':  out.push_back ('\t'); return true;
        case 'u':  break;
        default:   return false;
    }

    juce::uint32 codePoint = 0;

    // Refuses U+0000 and a low surrogate that no high one precedes.
    if (! readHex4 (codePoint) || codePoint == 0 || (codePoint >= 0xdc00 && codePoint <= 0xdfff))
        return false;

    if (codePoint >= 0xd800 && codePoint <= 0xdbff)
    {
        juce::uint32 low = 0;

        // A high surrogate must be followed at once by an escaped low one.
        if (! readLiteral ("\\u") || ! readHex4 (low) || low < 0xdc00 || low > 0xdfff)
            return false;

        codePoint = 0x10000 + ((codePoint - 0xd800) << 10) + (low - 0xdc00);
    }

    // Four bytes suffice, as a surrogate pair reaches 0x10FFFF at most; no terminator is written,
    // hence the explicit length.
    char utf8[4];
    const auto length = juce::CharPointer_UTF8::getBytesRequiredFor ((juce::juce_wchar) codePoint);
    juce::CharPointer_UTF8 (utf8).write ((juce::juce_wchar) codePoint);
    out.append (utf8, length);
    return true;
}
