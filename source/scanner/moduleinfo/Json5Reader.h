// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <charconv>
#include <string>

/*  A reader of the JSON5 dialect that module-information files are written in, to be driven by a
    schema: each value is checked as it is read, values of ignored keys are skipped
    without being stored, and the first fault ends the whole parse. Every read returns false on a
    fault; objects and arrays nested deeper than the bound given are faults too.

    Accepted beyond JSON: comments, trailing commas, identifier keys, single-quoted strings, raw
    line breaks in strings, and JSON5's number forms (sign, hex, Infinity, NaN, leading or trailing
    decimal point). Not accepted: other JSON5 white space, escapes other than JSON's and \', line
    continuations, \u0000, unpaired surrogates, raw control characters other than CR and LF in
    strings, and leading zeros.

    The first fault the reader or its schema records (fail) says why the parse ended; a fault
    recorded by neither is told by what stands where the reader stopped (failure).
*/
class Json5Reader
{
public:
    Json5Reader (const char* data, size_t size, int maxDepth) : text (data), pos (data), end (data + size), depthBound (maxDepth) {}

    bool atEnd() const { return pos == end; }
    bool at (char c) const { return pos != end && *pos == c; }
    bool atString() const { return at ('"') || at ('\''); }

    /** Records why the parse fails, at the reader's place, unless a fault is recorded already;
        returns false.
    */
    bool fail (const std::string& why);

    /** Why the parse failed: the line and the fault recorded first, or else what stands where the
        reader stopped.
    */
    std::string failure() const;

    bool skipSpace();
    bool expect (char c);
    bool readStringBytes (std::string& out);
    bool readString (juce::String& out);
    bool readKey (std::string& out);
    bool readLiteral (const char* word);
    bool readBool (bool& out);

    /*  A JSON5 number token. Only its text is kept: the integer fields read it the way std::from_chars
        does (see readInteger).
    */
    bool readNumber (const char*& start, const char*& stop);

    /*  Integers are the token's leading decimal digits, as std::from_chars reads them: "1.5" is 1,
        "1e5" is 1, "0x7F" is 0; a minus sign only for a signed type; "+1", ".5", Infinity, NaN and
        values out of range fail.
    */
    template <typename Int>
    bool readInteger (Int& out)
    {
        const char* start = nullptr;
        const char* stop = nullptr;

        if (! readNumber (start, stop))
            return false;

        return std::from_chars (start, stop, out).ec == std::errc();
    }

    bool readDouble (double& out);

    /*  Reads an object, calling member (key) with the reader at the start of each value; member
        reads the value. depth is the object's own nesting level.
    */
    template <typename Member>
    bool readObject (int depth, Member&& member)
    {
        if (depth > depthBound)
            return fail (tooDeep());

        if (! expect ('{'))
            return false;

        std::string key;

        for (;;)
        {
            if (! skipSpace())
                return false;

            if (expect ('}'))
                return true;

            if (! readKey (key) || ! skipSpace() || ! expect (':') || ! skipSpace() || ! member (key))
                return false;

            if (! skipSpace())
                return false;

            if (! expect (',') && ! at ('}'))
                return false;
        }
    }

    template <typename Element>
    bool readArray (int depth, Element&& element)
    {
        if (depth > depthBound)
            return fail (tooDeep());

        if (! expect ('['))
            return false;

        for (;;)
        {
            if (! skipSpace())
                return false;

            if (expect (']'))
                return true;

            if (! element() || ! skipSpace())
                return false;

            if (! expect (',') && ! at (']'))
                return false;
        }
    }

    /** Checks and passes over any value; depth is the level an object or array here would have. */
    bool skipValue (int depth);

private:
    static bool isDigit (char c) { return c >= '0' && c <= '9'; }
    static bool isHexDigit (char c) { return juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) c) >= 0; }

    static bool isIdentifierChar (char c, bool first);
    std::string tooDeep() const { return "nested deeper than " + std::to_string (depthBound) + " levels"; }
    bool readUnsignedNumber();
    bool readHex4 (juce::uint32& out);
    bool readEscape (std::string& out);

    const char* text;
    const char* pos;
    const char* end;
    std::string scratch;
    int depthBound;
    std::string fault;
    const char* faultAt = nullptr;
};
