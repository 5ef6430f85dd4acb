/*
 * Turns a VST3 module-information file into a ModuleInfo, and derives numeric class ids from the
 * CID strings found in one. readModuleInfo checks and loads the file, then parseModuleInfo runs
 * readModule over a single Reader. The functions for the nested objects share that Reader's
 * position: each starts at the first byte of a value and leaves it just past the value, and a
 * false return travels up through the callers until the result is empty. Separately, tuidFromCid
 * decodes a CID and idsFromTuid hashes its bytes; both must be given the same byte order.
 */
#include "ModuleInfo.h"

#include <charconv>
#include <cstring>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace
{

/*  A reader of the JSON5 dialect that module-information files are written in, driven by the
    schema: each value is checked as it is read, values of ignored keys are skipped without being
    stored, and the first fault ends the whole parse. Every read returns false on a fault.

    Accepted beyond JSON: comments, trailing commas, identifier keys, single-quoted strings, raw
    line breaks in strings, and JSON5's number forms (sign, hex, Infinity, NaN, leading or trailing
    decimal point). Not accepted: other JSON5 white space, escapes other than JSON's and \', line
    continuations, \u0000, unpaired surrogates, raw control characters other than CR and LF in
    strings, and leading zeros.
*/
class Reader
{
public:
    // Only points into the data, which must outlive the reader. No terminating zero is needed,
    // since reads are checked against end.
    Reader (const char* data, size_t size) : pos (data), end (data + size) {}

    bool atEnd() const      { return pos == end; }
    // False at the end of the data, so callers need no bounds check of their own.
    bool at (char c) const  { return pos != end && *pos == c; }

    // Fails only on a block comment that is never closed or a slash that starts no comment.
    // Reaching the end of the data is a success here; the caller decides whether more was needed.
    bool skipSpace()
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
                while (pos != end && *pos != '\n' && *pos != '\r')
                    ++pos;
            }
            else if (c == '/' && end - pos >= 2 && pos[1] == '*')
            {
                // Steps over both opening characters first, so that the opening star can't also
                // count as the closing one.
                pos += 2;

                for (;;)
                {
                    if (end - pos < 2)
                        return false;

                    if (pos[0] == '*' && pos[1] == '/')
                        break;

                    ++pos;
                }

                pos += 2;
            }
            else if (c == '/')
            {
                return false;
            }
            else
            {
                break;
            }
        }

        return true;
    }

    // Moves on only if the character matches. Callers rely on this to try one character and then
    // another at the same place.
    bool expect (char c)
    {
        if (! at (c))
            return false;

        ++pos;
        return true;
    }

    // Replaces out with the unescaped bytes. Only the kind of quote that opened the string closes
    // it, so an apostrophe inside double quotes is plain text.
    bool readStringBytes (std::string& out)
    {
        if (! (at ('"') || at ('\'')))
            return false;

        const auto quote = *pos++;
        out.clear();

        for (;;)
        {
            if (pos == end)
                return false;

            // Unsigned, because bytes of 0x80 and above in UTF-8 text would be negative as a
            // signed char and be refused below as control characters.
            const auto c = (unsigned char) *pos++;

            if (c == (unsigned char) quote)
                return true;

            if (c == '\\')
            {
                if (! readEscape (out))
                    return false;
            }
            else if (c < 0x20 && c != '\n' && c != '\r')
            {
                return false;
            }
            else
            {
                out.push_back ((char) c);
            }
        }
    }

    bool readString (juce::String& out)
    {
        if (! readStringBytes (scratch))
            return false;

        // The bytes as they are: invalid UTF-8 is kept, and JUCE's decoder reads it without harm.
        out = juce::String (juce::CharPointer_UTF8 (scratch.data()),
                            juce::CharPointer_UTF8 (scratch.data() + scratch.size()));
        return true;
    }

    // A bare key needs at least one character, while a quoted one may be empty. Keys with a space,
    // such as "Factory Info", have to be quoted.
    bool readKey (std::string& out)
    {
        if (at ('"') || at ('\''))
            return readStringBytes (out);

        out.clear();

        // out is still empty at the first character, which is where a digit is not allowed.
        while (pos != end && isIdentifierChar (*pos, out.empty()))
            out.push_back (*pos++);

        return ! out.empty();
    }

    // Moves only on a full match and doesn't look at what follows. "trueish" matches "true" and
    // leaves "ish", which readObject or readArray then refuses because it wants a comma or a
    // closing bracket.
    bool readLiteral (const char* word)
    {
        const auto length = std::strlen (word);

        if ((size_t) (end - pos) < length || std::memcmp (pos, word, length) != 0)
            return false;

        pos += length;
        return true;
    }

    bool readBool (bool& out)
    {
        if (readLiteral ("true"))  { out = true;  return true; }
        if (readLiteral ("false")) { out = false; return true; }
        return false;
    }

    /*  A JSON5 number token. Only its text is kept: the integer fields read it the way std::from_chars
        does (see readInteger).
    */
    bool readNumber (const char*& start, const char*& stop)
    {
        // start and stop point into the input itself, so the token is not copied.
        start = pos;

        if (at ('+') || at ('-'))
            ++pos;

        if (! readLiteral ("Infinity") && ! readLiteral ("NaN") && ! readUnsignedNumber())
            return false;

        stop = pos;
        return true;
    }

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

        // How far from_chars got is not looked at: readNumber has already moved past the whole
        // token, so the rest of "1.5" is not read again.
        return std::from_chars (start, stop, out).ec == std::errc();
    }

    // Unlike readInteger, this uses the fraction and exponent: "1.5e1" is 15. A leading plus still
    // fails, and "0x10" is read as 0, because from_chars knows neither form.
    bool readDouble (double& out)
    {
        const char* start = nullptr;
        const char* stop = nullptr;

        if (! readNumber (start, stop))
            return false;

        return std::from_chars (start, stop, out).ec == std::errc();
    }

    /*  Reads an object, calling member (key) with the reader at the start of each value; member
        reads the value. depth is the object's own nesting level.
    */
    template <typename Member>
    bool readObject (int depth, Member&& member)
    {
        // Checked before going deeper, so the recursion is bounded however deeply the input nests.
        if (depth > maxModuleInfoDepth || ! expect ('{'))
            return false;

        // Each nesting level has its own key, so reading an inner object can't change the key that
        // an outer member function still refers to.
        std::string key;

        for (;;)
        {
            if (! skipSpace())
                return false;

            // Tested at the top of each round, which lets through both an empty object and a
            // trailing comma. A lone comma fails in readKey.
            if (expect ('}'))
                return true;

            if (! readKey (key) || ! skipSpace() || ! expect (':') || ! skipSpace() || ! member (key))
                return false;

            if (! skipSpace())
                return false;

            // A comma is consumed, but a closing brace is only looked at and left for the next
            // round.
            if (! expect (',') && ! at ('}'))
                return false;
        }
    }

    // The same loop as readObject without keys: element() is called at the start of each element
    // and must read exactly one. "[1,]" has one element and "[]" has none.
    template <typename Element>
    bool readArray (int depth, Element&& element)
    {
        if (depth > maxModuleInfoDepth || ! expect ('['))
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
    bool skipValue (int depth)
    {
        // Children count one level deeper, so ignored data falls under the same depth limit as
        // data that is kept.
        if (at ('{'))
            return readObject (depth, [this, depth] (const std::string&) { return skipValue (depth + 1); });

        if (at ('['))
            return readArray (depth, [this, depth] { return skipValue (depth + 1); });

        if (at ('"') || at ('\''))
            return readStringBytes (scratch);

        bool flag = false;
        const char* start = nullptr;
        const char* stop = nullptr;

        // readNumber comes last because it may step over a sign before failing; the literals leave
        // the position alone when they don't match.
        return readLiteral ("null") || readBool (flag) || readNumber (start, stop);
    }

private:
    static bool isDigit (char c)     { return c >= '0' && c <= '9'; }
    // Goes through unsigned char so that a byte above 0x7f doesn't turn into a huge or negative
    // character code.
    static bool isHexDigit (char c)  { return juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) c) >= 0; }

    // ASCII only: a key with any other letter must be quoted.
    static bool isIdentifierChar (char c, bool first)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'
            || (! first && isDigit (c));
    }

    // Reads either a hex integer or a decimal with optional fraction and exponent. The sign is
    // already consumed by readNumber.
    bool readUnsignedNumber()
    {
        if (at ('0') && end - pos >= 2 && (pos[1] == 'x' || pos[1] == 'X'))
        {
            pos += 2;
            const auto digits = pos;

            while (pos != end && isHexDigit (*pos))
                ++pos;

            // The prefix alone is not a number: "0x" fails.
            return pos != digits;
        }

        const auto integerStart = pos;

        // A leading zero is the whole integer part, so "007" leaves "07" where a comma should be.
        if (! expect ('0'))
            while (pos != end && isDigit (*pos))
                ++pos;

        // One digit on either side of the point is enough: "5." and ".5" pass, "." fails.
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

            // Once the e is there, a digit must follow: "1e+5" passes, "1e" fails.
            return pos != exponentStart;
        }

        return true;
    }

    // Needs exactly four digits: "00e9" gives 0xe9. It may have moved on before it fails, which
    // does no harm because a fault ends the parse.
    bool readHex4 (juce::uint32& out)
    {
        if (end - pos < 4)
            return false;

        out = 0;

        for (int i = 0; i < 4; ++i)
        {
            const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *pos++);

            if (digit < 0)
                return false;

            out = (out << 4) | (juce::uint32) digit;
        }

        return true;
    }

    // Called with the backslash already consumed; appends the one character that the escape stands
    // for.
    bool readEscape (std::string& out)
    {
        if (pos == end)
            return false;

        switch (*pos++)
        {
            case '"':  out.push_back ('"');  return true;
            case '\'': out.push_back ('\''); return true;
            case '\\': out.push_back ('\\'); return true;
            case '/':  out.push_back ('/');  return true;
            case 'b':  out.push_back ('\b'); return true;
            case 'f':  out.push_back ('\f'); return true;
            case 'n':  out.push_back ('\n'); return true;
            case 'r':  out.push_back ('\r'); return true;
            case 't':  out.push_back ('\t'); return true;
            case 'u':  break;
            default:   return false;
        }

        juce::uint32 codePoint = 0;

        // Refuses zero and a low surrogate that no high one precedes.
        if (! readHex4 (codePoint) || codePoint == 0 || (codePoint >= 0xdc00 && codePoint <= 0xdfff))
            return false;

        // A high surrogate is only half a character, so the low half must follow at once as a
        // second escape.
        if (codePoint >= 0xd800 && codePoint <= 0xdbff)
        {
            juce::uint32 low = 0;

            if (! readLiteral ("\\u") || ! readHex4 (low) || low < 0xdc00 || low > 0xdfff)
                return false;

            // Each half carries ten bits: d83d and de00 give 0x10000 + 0xf400 + 0x200 = 0x1f600.
            codePoint = 0x10000 + ((codePoint - 0xd800) << 10) + (low - 0xdc00);
        }

        // Four bytes are enough for the largest value possible here, 0x10ffff. No terminator is
        // written, hence the separate length.
        char utf8[4];
        const auto length = juce::CharPointer_UTF8::getBytesRequiredFor ((juce::juce_wchar) codePoint);
        juce::CharPointer_UTF8 (utf8).write ((juce::juce_wchar) codePoint);
        out.append (utf8, length);
        return true;
    }

    const char* pos;
    const char* end;
    // Shared by readString and skipValue, so its content lasts only until the next string is read.
    std::string scratch;
};

/** Lets each key of an object through once; a repeated key is a fault. */
class KeySet
{
public:
    // bit is a mask (1, 2, 4 and so on), not an index. Callers test it before reading the value,
    // so a repeated key fails without overwriting the first value.
    bool first (juce::uint32 bit)
    {
        if ((seen & bit) != 0)
            return false;

        seen |= bit;
        return true;
    }

    // True only if every one of the given bits has been seen; this is how required keys are
    // enforced.
    bool has (juce::uint32 bits) const  { return (seen & bits) == bits; }

private:
    juce::uint32 seen = 0;
};

// Appends as it goes, so after a fault out may hold some elements; parseModuleInfo then drops the
// whole result.
bool readStringArray (Reader& reader, int depth, juce::StringArray& out)
{
    return reader.readArray (depth, [&]
    {
        juce::String element;

        if (! reader.readString (element))
            return false;

        out.add (element);
        return true;
    });
}

// All three flags are optional, and one that is missing leaves its field as it was. Any other key
// is a fault.
bool readFlags (Reader& reader, int depth, ModuleInfo::FactoryInfo& info)
{
    KeySet keys;

    return reader.readObject (depth, [&] (const std::string& key)
    {
        if (key == "Classes Discardable")        return keys.first (1) && reader.readBool (info.classesDiscardable);
        if (key == "Component Non Discardable")  return keys.first (2) && reader.readBool (info.componentNonDiscardable);
        if (key == "Unicode")                    return keys.first (4) && reader.readBool (info.unicode);
        return false;
    });
}

bool readFactoryInfo (Reader& reader, int depth, ModuleInfo::FactoryInfo& info)
{
    // All four keys are required, but "Flags" may be an empty object.
    KeySet keys;

    // Keys other than these four are passed over, as the SDK's reader does.
    return reader.readObject (depth, [&] (const std::string& key)
    {
        if (key == "Vendor")  return keys.first (1) && reader.readString (info.vendor);
        if (key == "URL")     return keys.first (2) && reader.readString (info.url);
        if (key == "E-Mail")  return keys.first (4) && reader.readString (info.email);
        if (key == "Flags")   return keys.first (8) && readFlags (reader, depth + 1, info);
        // The value lies one level below this object. No bit is recorded for such keys, so they
        // may repeat.
        return reader.skipValue (depth + 1);
    })
    && keys.has (1 | 2 | 4 | 8);
}

// The array is at depth and its objects one deeper. Both keys are required, and a snapshot is
// added only once it is complete.
bool readSnapshots (Reader& reader, int depth, std::vector<ModuleInfo::Snapshot>& out)
{
    return reader.readArray (depth, [&]
    {
        ModuleInfo::Snapshot snapshot;
        KeySet keys;

        const auto ok = reader.readObject (depth + 1, [&] (const std::string& key)
        {
            if (key == "Path")          return keys.first (1) && reader.readString (snapshot.path);
            if (key == "Scale Factor")  return keys.first (2) && reader.readDouble (snapshot.scaleFactor);
            return false;
        });

        if (! ok || ! keys.has (1 | 2))
            return false;

        out.push_back (std::move (snapshot));
        return true;
    });
}

bool readClass (Reader& reader, int depth, ModuleInfo::ClassInfo& info)
{
    // The mask (1 << 8) - 1 is 0xff, so the first eight keys, from CID to Cardinality, are
    // required; Sub Categories and Snapshots are optional. A new optional key needs a bit above
    // these eight.
    KeySet keys;

    return reader.readObject (depth, [&] (const std::string& key)
    {
        if (key == "CID")             return keys.first (1 << 0) && reader.readString (info.cid);
        if (key == "Category")        return keys.first (1 << 1) && reader.readString (info.category);
        if (key == "Name")            return keys.first (1 << 2) && reader.readString (info.name);
        if (key == "Vendor")          return keys.first (1 << 3) && reader.readString (info.vendor);
        if (key == "Version")         return keys.first (1 << 4) && reader.readString (info.version);
        if (key == "SDKVersion")      return keys.first (1 << 5) && reader.readString (info.sdkVersion);
        if (key == "Class Flags")     return keys.first (1 << 6) && reader.readInteger (info.classFlags);
        if (key == "Cardinality")     return keys.first (1 << 7) && reader.readInteger (info.cardinality);
        if (key == "Sub Categories")  return keys.first (1 << 8) && readStringArray (reader, depth + 1, info.subCategories);
        if (key == "Snapshots")       return keys.first (1 << 9) && readSnapshots (reader, depth + 1, info.snapshots);
        return false;
    })
    && keys.has ((1 << 8) - 1);
}

bool readCompatibility (Reader& reader, int depth, std::vector<ModuleInfo::Compatibility>& out)
{
    return reader.readArray (depth, [&]
    {
        ModuleInfo::Compatibility entry;
        KeySet keys;

        const auto ok = reader.readObject (depth + 1, [&] (const std::string& key)
        {
            if (key == "New")  return keys.first (1) && reader.readString (entry.newCid);
            if (key == "Old")  return keys.first (2) && readStringArray (reader, depth + 2, entry.oldCids);
            return false;
        });

        // Having the keys is not enough: a mapping needs a new id and at least one old one.
        if (! ok || ! keys.has (1 | 2) || entry.newCid.isEmpty() || entry.oldCids.isEmpty())
            return false;

        out.push_back (std::move (entry));
        return true;
    });
}

bool readModule (Reader& reader, ModuleInfo& info)
{
    // The root object is level 1, and the depths passed below count from there. Compatibility has
    // bit 16, which the mask at the end leaves out, so it alone is optional.
    KeySet keys;

    return reader.readObject (1, [&] (const std::string& key)
    {
        if (key == "Name")           return keys.first (1) && reader.readString (info.name);
        if (key == "Version")        return keys.first (2) && reader.readString (info.version);
        if (key == "Factory Info")   return keys.first (4) && readFactoryInfo (reader, 2, info.factoryInfo);
        if (key == "Compatibility")  return keys.first (16) && readCompatibility (reader, 2, info.compatibility);

        if (key == "Classes")
        {
            return keys.first (8) && reader.readArray (2, [&]
            {
                // Added first and filled in place. A fault leaves a partly read class here, but
                // parseModuleInfo then returns nothing.
                info.classes.emplace_back();
                return readClass (reader, 3, info.classes.back());
            });
        }

        return false;
    })
    && keys.has (1 | 2 | 4 | 8);
}

bool isRegularFile (const juce::File& file)
{
   #if JUCE_WINDOWS
    return file.existsAsFile();
   #else
    // A FIFO or device would block or never end; only a plain file is read.
    struct stat info;
    // stat follows symbolic links, so a link to a plain file passes; a missing file or a folder
    // does not.
    return stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
   #endif
}

// '4' and 'f' give 0x4f. If either character is not a hex digit the whole byte becomes 0, with no
// error reported.
juce::uint8 hexPair (char high, char low)
{
    const auto h = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) high);
    const auto l = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) low);
    return h < 0 || l < 0 ? 0 : (juce::uint8) ((h << 4) | l);
}

// The first byte is the highest: 1, 2, 3, 4 give 0x01020304. Widening before the shift keeps the
// top byte out of a signed int's sign bit.
juce::uint32 makeLong (juce::uint8 b1, juce::uint8 b2, juce::uint8 b3, juce::uint8 b4)
{
    return ((juce::uint32) b1 << 24) | ((juce::uint32) b2 << 16) | ((juce::uint32) b3 << 8) | (juce::uint32) b4;
}

// Starts at 0 and takes value * 31 + item, so items 1 and 2 give 33. The sum is unsigned because
// it is meant to wrap, which signed arithmetic may not do.
template <typename Range>
int hashOf (const Range& range)
{
    juce::uint32 value = 0;

    for (const auto& item : range)
        value = (value * 31) + (juce::uint32) item;

    return (int) value;
}

} // namespace

std::optional<ModuleInfo> parseModuleInfo (const char* data, size_t size)
{
    // A size of exactly maxModuleInfoSize is still accepted. Empty data passes this test but fails
    // in readModule, which needs an opening brace.
    if (data == nullptr || size > maxModuleInfoSize)
        return {};

    Reader reader (data, size);
    ModuleInfo info;

    // A byte-order mark is not white space here, so a file that starts with one fails.
    if (! reader.skipSpace() || ! readModule (reader, info) || ! reader.skipSpace() || ! reader.atEnd())
        return {};

    return info;
}

// Every failure, from a missing file to a fault in the text, gives the same empty result.
std::optional<ModuleInfo> readModuleInfo (const juce::File& file)
{
    if (! isRegularFile (file) || file.getSize() > (juce::int64) maxModuleInfoSize)
        return {};

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return {};

    // Bounded again while reading, in case the file grew after its size was taken.
    juce::MemoryBlock content;
    // Asks for one byte more than the limit, so a file that is too long comes out over the limit
    // and parseModuleInfo refuses it, where a cut at the limit would hide the excess.
    stream.readIntoMemoryBlock (content, (juce::pointer_sized_int) maxModuleInfoSize + 1);

    return parseModuleInfo (static_cast<const char*> (content.getData()), content.getSize());
}

std::optional<std::array<juce::uint8, 16>> tuidFromCid (const juce::String& cid, CidByteOrder order)
{
    const auto* text = cid.toRawUTF8();

    // Only the length is checked, in UTF-8 bytes; characters that are not hex digits become zero
    // bytes through hexPair.
    if (std::strlen (text) != 32)
        return {};

    std::array<juce::uint8, 16> tuid {};

    for (size_t i = 0; i < tuid.size(); ++i)
        tuid[i] = hexPair (text[2 * i], text[2 * i + 1]);

    // COM layout stores the GUID's first three fields, of 4, 2 and 2 bytes, in little-endian
    // order: text starting 00112233 44556677 gives 33 22 11 00 55 44 77 66. The last eight bytes
    // keep their order.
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
    // Bytes 33 22 11 00 in COM order and 00 11 22 33 in the other both give 0x00112233, so the
    // hash of the words is the same for either layout of one CID. The hash of the bytes follows
    // the layout.
    const std::array<juce::uint32, 4> words { com ? makeLong (t[3], t[2], t[1], t[0]) : makeLong (t[0], t[1], t[2], t[3]),
                                              com ? makeLong (t[5], t[4], t[7], t[6]) : makeLong (t[4], t[5], t[6], t[7]),
                                              makeLong (t[8], t[9], t[10], t[11]),
                                              makeLong (t[12], t[13], t[14], t[15]) };

    // A TUID is char[16], so each byte is widened as a char (sign-extended on x86 and Windows).
    std::array<char, 16> bytes {};
    std::memcpy (bytes.data(), t.data(), bytes.size());

    return { hashOf (words), hashOf (bytes) };
}
