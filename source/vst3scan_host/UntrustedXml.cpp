// SPDX-License-Identifier: GPL-3.0-or-later
#include "UntrustedXml.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <map>
#include <utility>

namespace vst3scan
{

// Reads one XML element with all it holds from text in memory, in a single forward pass that tells
// a handler of start tags, end tags and character data. XmlReader::read deals with what may come
// before the root, then content alternates between text and tags until the stack of open elements
// is empty. The reading methods share the position pos, and a failure from one of them or from the
// handler ends the read. parseUntrustedXml plugs in XmlTreeBuilder as the handler to get a JUCE
// tree. The default handler methods here accept what they are told, so a handler overrides just
// the events it needs.
Expected<> XmlHandler::startElement (std::string_view, const std::vector<XmlAttribute>&, int) { return {}; }
Expected<> XmlHandler::endElement (std::string_view, int) { return {}; }
Expected<> XmlHandler::text (std::string_view, int) { return {}; }

namespace
{

// What a byte is to the reader: one table look-up per byte decides whether it needs a second look.
enum : unsigned char
{
    nameStart = 1,     // ASCII letters, '_' and ':'
    nameChar = 2,      // those, digits, '.' and '-'
    space = 4,         // XML's white space
    plainText = 8,     // character data taken as it is
    plainValue = 16,   // an attribute value's
    plainComment = 32, // a comment's
};

// Worked out at compile time. Bytes from 0x80 up get no class at all, so each scanning loop stops
// at them and leaves them to the UTF-8 check. A newline gets space, plainText and plainComment (4
// + 8 + 32 = 44) but not plainValue, since an attribute value must turn it into a space.
constexpr std::array<unsigned char, 256> makeByteClasses()
{
    std::array<unsigned char, 256> classes {};

    for (int c = 0; c < 256; ++c)
    {
        const auto letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const auto digit = c >= '0' && c <= '9';
        const auto ascii = c >= 0x20 && c < 0x80;
        unsigned char k = 0;

        if (letter || c == '_' || c == ':')
            k |= nameStart;

        if (letter || digit || c == '_' || c == ':' || c == '.' || c == '-')
            k |= nameChar;

        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            k |= space;

        // A carriage return is a line end to normalise, ']' may begin "]]>", '<' and '&' are markup.
        if ((ascii || c == '\t' || c == '\n') && c != '<' && c != '&' && c != ']')
            k |= plainText;

        // White space in a value becomes a space; either quote may end it.
        if (ascii && c != '<' && c != '&' && c != '"' && c != '\'')
            k |= plainValue;

        // A comment's text is thrown away, so its carriage returns need no normalising; '-' is
        // left out because it may begin the closing "-->".
        if ((ascii || c == '\t' || c == '\n' || c == '\r') && c != '-')
            k |= plainComment;

        classes[(size_t) c] = k;
    }

    return classes;
}

constexpr auto byteClasses = makeByteClasses();

// "UTF-8" in any case, as encoding names are.
bool isUtf8Name (std::string_view name)
{
    // Setting bit 0x20 folds an upper-case ASCII letter onto its lower-case one: 'U' (0x55)
    // becomes 'u' (0x75). The size test must come first, as it keeps the indexing in range.
    return name.size() == 5 && (name[0] | 0x20) == 'u' && (name[1] | 0x20) == 't' && (name[2] | 0x20) == 'f' && name.substr (3) == "-8";
}

bool isXmlSpace (char32_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Expects a code point of at most 0x10ffff and checks nothing itself. U+20AC takes the three-byte
// branch and gives 0xe2 0x82 0xac.
void appendUtf8 (std::string& text, char32_t c)
{
    if (c < 0x80)
    {
        text += (char) c;
    }
    else if (c < 0x800)
    {
        text += (char) (0xc0 | (c >> 6));
        text += (char) (0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        text += (char) (0xe0 | (c >> 12));
        text += (char) (0x80 | ((c >> 6) & 0x3f));
        text += (char) (0x80 | (c & 0x3f));
    }
    else
    {
        text += (char) (0xf0 | (c >> 18));
        text += (char) (0x80 | ((c >> 12) & 0x3f));
        text += (char) (0x80 | ((c >> 6) & 0x3f));
        text += (char) (0x80 | (c & 0x3f));
    }
}

// The length of the UTF-8 sequence at `p`, of one of XML's characters beyond ASCII; 0 for a
// sequence that is not UTF-8 (overlong, a surrogate, past U+10FFFF, cut short), -1 for U+FFFE and
// U+FFFF, which XML does not allow.
int sequenceLength (const unsigned char* p, size_t available)
{
    // At least one byte must be available. Leads 0xc0 and 0xc1 match no branch below, as they
    // could begin nothing but overlong forms of ASCII.
    const auto lead = p[0];
    const auto within = [&] (size_t i, unsigned char low, unsigned char high) { return i < available && p[i] >= low && p[i] <= high; };

    if (lead >= 0xc2 && lead <= 0xdf)
        return within (1, 0x80, 0xbf) ? 2 : 0;

    if (lead >= 0xe0 && lead <= 0xef)
    {
        // After 0xe0 a second byte below 0xa0 would be overlong, and after 0xed one above 0x9f
        // would be a surrogate: ed a0 80 would be U+D800, so it gives 0.
        if (! within (1, lead == 0xe0 ? 0xa0 : 0x80, lead == 0xed ? 0x9f : 0xbf) || ! within (2, 0x80, 0xbf))
            return 0;

        // ef bf be and ef bf bf are well-formed UTF-8 for U+FFFE and U+FFFF, hence a result of
        // their own and not 0.
        return lead == 0xef && p[1] == 0xbf && p[2] >= 0xbe ? -1 : 3;
    }

    // After 0xf0 a second byte below 0x90 would be overlong; after 0xf4 one above 0x8f would pass
    // U+10FFFF.
    if (lead >= 0xf0 && lead <= 0xf4)
        return within (1, lead == 0xf0 ? 0x90 : 0x80, lead == 0xf4 ? 0x8f : 0xbf) && within (2, 0x80, 0xbf) && within (3, 0x80, 0xbf) ? 4 : 0;

    return 0;
}

constexpr auto noRun = std::string_view::npos;

// Up to this many attributes, comparing each pair is quicker than sorting them by name.
constexpr size_t pairwiseLimit = 16;

// One pass over the bytes, the open elements on a stack of their own: nothing recurses.
class XmlReader
{
public:
    XmlReader (std::string_view text, XmlHandler& h) : data (text.data()), size (text.size()), handler (h) {}

    // Returns the position just past the root's end, from which a caller can tell whether more
    // text follows. The handler is told of things as they are read, so when this fails it may
    // already have been told of earlier elements.
    Expected<size_t> read()
    {
        // A UTF-8 byte order mark is skipped, yet positions in messages still count from the very
        // first byte.
        if (startsWith ("\xef\xbb\xbf"))
            pos = 3;

        // A declaration is accepted at this one place. One that comes later, even after a mere
        // space, goes to refusedMarkup through the loop below.
        if (isDeclarationAt (pos))
            if (auto declared = declaration(); ! declared)
                return declared.failure();

        for (;;)
        {
            skipSpace();

            if (pos == size)
                return notXml ("no root element", pos);

            if (data[pos] != '<')
                return notXml ("text outside the root element", pos);

            if (startsWith ("<!--"))
            {
                if (auto read = comment(); ! read)
                    return read.failure();

                continue;
            }

            if (at (pos + 1) == '!' || at (pos + 1) == '?')
                return refusedMarkup();

            if (at (pos + 1) == '/')
                return notXml ("a close tag outside the root element", pos);

            return content();
        }
    }

    // Grows with the bytes looked at and the comparisons made, as a measure of the work a text
    // costs. Nothing in the reader acts on it; readXml hands it to its caller.
    size_t steps = 0;

private:
    const char* const data;
    const size_t size;
    XmlHandler& handler;
    size_t pos = 0;

    // Names of the elements begun and not yet ended, as views into the text. Its size is the
    // current depth; an empty-element tag is not put on it.
    std::vector<std::string_view> open;

    // The start tag being read: its attributes, each value in the text or, decoded, in `values`,
    // where `decodedAt` tells which attribute's is where.
    struct DecodedValue
    {
        // Offsets and not pointers, because `values` may move its storage while later attributes
        // are appended to it.
        size_t attribute, start, length;
    };

    std::vector<XmlAttribute> attributes;
    std::vector<DecodedValue> decodedAt;
    std::string values;
    std::vector<std::pair<std::string_view, size_t>> byName;

    // The character data being read: from runStart, taken as it is up to here from segmentStart, the
    // part before that decoded in `characters` when `decoded`.
    size_t runStart = noRun, segmentStart = 0;
    // holdsNonSpace stays false as long as the run is white space alone, and endText then drops
    // the run.
    bool decoded = false, holdsNonSpace = false;
    std::string characters;

    // Gives 0 past the end, so looking ahead needs no bounds check. A real zero byte looks the
    // same, which is why callers compare pos with size where the difference counts.
    unsigned char at (size_t i) const { return i < size ? (unsigned char) data[i] : 0; }
    // Unlike at(), this checks no bounds: i must be below size.
    unsigned char classOf (size_t i) const { return byteClasses[(unsigned char) data[i]]; }

    bool startsWith (std::string_view s) const
    {
        return size - pos >= s.size() && std::memcmp (data + pos, s.data(), s.size()) == 0;
    }

    bool isDeclarationAt (size_t i) const
    {
        // The sixth byte must be white space or '?', so that "<?xml-stylesheet" is not taken for a
        // declaration.
        return size - i >= 6 && std::memcmp (data + i, "<?xml", 5) == 0 && ((byteClasses[(unsigned char) data[i + 5]] & space) || data[i + 5] == '?');
    }

    // What XML allows and no document this program reads holds.
    static Failure refused (const std::string& what, size_t where)
    {
        Failure failure { "refused: " + what + " at byte " + std::to_string (where) };
        failure.refused = true;
        return failure;
    }

    static Failure notXml (const std::string& what, size_t where)
    {
        return { "not XML: " + what + " at byte " + std::to_string (where) };
    }

    // Adds the position to a handler's failure, as the handler does not know it. The failure is
    // copied whole, so its refused flag is kept.
    static Expected<> fromHandler (const Expected<> result, size_t where)
    {
        if (result)
            return {};

        auto failure = result.failure();
        failure.reason += " at byte " + std::to_string (where);
        return failure;
    }

    // Whether the text ends before `markup`, which it begins like, does.
    bool endsWithin (std::string_view markup) const
    {
        // With "<!DO" left, 4 is less than the 9 bytes of "<!DOCTYPE" and the first four agree, so
        // the result is true.
        return size - pos < markup.size() && markup.substr (0, size - pos) == std::string_view (data + pos, size - pos);
    }

    // At a '<!' or '<?' that begins no comment: refused once it is plain what it is.
    Failure refusedMarkup() const
    {
        // This has to come before the tests below: a text cut off after "<!DOC" would otherwise be
        // refused as some other declaration, though it is merely incomplete.
        if (endsWithin ("<!--") || endsWithin ("<!DOCTYPE") || endsWithin ("<![CDATA[") || endsWithin ("<?xml "))
            return notXml ("the text ends inside a tag", size);

        if (startsWith ("<!DOCTYPE"))
            return refused ("a document type declaration", pos);

        if (startsWith ("<![CDATA["))
            return refused ("a CDATA section", pos);

        if (data[pos + 1] == '!')
            return refused ("a declaration", pos);

        if (isDeclarationAt (pos))
            return notXml ("an XML declaration not at the start", pos);

        return refused ("a processing instruction", pos);
    }

    // The first byte from `from` on that is not of `kind` (kept in a register, not in pos).
    size_t endOf (size_t from, unsigned char kind) const
    {
        auto end = from;

        while (end < size && (classOf (end) & kind))
            ++end;

        return end;
    }

    // The first byte from `from` on that does not go on the name beginning there.
    size_t endOfName (size_t from) const
    {
        // Gives back `from` itself when no name begins there, which callers see as an empty name.
        return from < size && (classOf (from) & nameStart) ? endOf (from + 1, nameChar) : from;
    }

    bool skipSpace()
    {
        // std::exchange moves pos to the end of the run and yields where it was before; other
        // methods here use it the same way. The result matters to startTag and declaration, which
        // demand white space before each attribute.
        const auto start = std::exchange (pos, endOf (pos, space));
        steps += pos - start;
        return pos > start;
    }

    // A name at pos, empty if none begins there; a name that goes on outside ASCII is refused.
    Expected<std::string_view> name()
    {
        const auto start = std::exchange (pos, endOfName (pos));
        steps += pos - start;

        // XML does allow letters beyond ASCII in names, so this counts as refused and not as
        // broken XML. An empty name is no failure here, since the fitting message depends on the
        // caller.
        if (at (pos) >= 0x80)
            return refused ("a name that is not ASCII", pos);

        return std::string_view (data + start, pos - start);
    }

    // At a byte beyond ASCII: one of XML's characters in UTF-8, passed over.
    Expected<> multibyte()
    {
        const auto length = sequenceLength ((const unsigned char*) data + pos, size - pos);

        if (length <= 0)
            return notXml (length == 0 ? "text that is not UTF-8" : "a character XML does not allow", pos);

        pos += (size_t) length;
        return {};
    }

    // At a '&': the character the reference stands for, pos past it.
    Expected<char32_t> reference()
    {
        const auto start = pos;
        const auto* const otherEntity = "an entity reference other than &amp; &lt; &gt; &quot; &apos;";

        if (at (pos + 1) == '#')
            return characterReference();

        const auto end = endOfName (pos + 1);
        steps += end - start;

        if (end == size)
            return notXml ("the text ends inside a reference", start);

        // Such a name may be a legal entity name in XML, so it is refused and not called
        // malformed.
        if (at (end) >= 0x80)
            return refused (otherEntity, start);

        // Catches "&;" and a bare "& ". The end of the text was ruled out above, so data[end] can
        // be read.
        if (end == start + 1 || data[end] != ';')
            return notXml ("an '&' that begins no reference", start);

        // For "&amp;" at byte 10, end is 14, the name is the 14 - 10 - 1 = 3 bytes from 11 on, and
        // pos becomes 15.
        const std::string_view entity (data + start + 1, end - start - 1);
        pos = end + 1;

        for (const auto& [n, c] : { std::pair { "amp", U'&' }, { "lt", U'<' }, { "gt", U'>' }, { "quot", U'"' }, { "apos", U'\'' } })
            if (entity == n)
                return c;

        return refused (otherEntity, start);
    }

    // At "&#": XML's decimal or (with a lower-case x) hexadecimal form.
    Expected<char32_t> characterReference()
    {
        const auto start = pos;
        // For "&#x41;" the digits begin three bytes in and give 4 * 16 + 1 = 65, the letter A.
        // With "&#X41;" the form counts as decimal, 'X' is no digit, and the reference is
        // malformed.
        const auto hex = at (pos + 2) == 'x';
        const auto first = pos + (hex ? 3 : 2);
        auto end = first;
        // Cannot overflow: it is held at 0x110000 after each digit, so the next step reaches at
        // most 0x110000 * 16 + 15, well within 32 bits.
        char32_t value = 0;

        for (; end < size; ++end)
        {
            const auto c = (unsigned char) data[end];
            // Folds A to F onto a to f. Letters count as digits just in the hexadecimal form, so
            // in "&#12a;" the 'a' ends the number and fails the ';' test.
            const auto lower = (unsigned char) (c | 0x20);
            const auto digit = c >= '0' && c <= '9' ? c - '0' : hex && lower >= 'a' && lower <= 'f' ? lower - 'a' + 10
                                                                                                    : -1;

            if (digit < 0)
                break;

            // Any number of digits: the value stops growing once past U+10FFFF.
            value = std::min<char32_t> (value * (hex ? 16 : 10) + (char32_t) digit, 0x110000);
        }

        steps += end - start;

        if (end == size)
            return notXml ("the text ends inside a reference", start);

        if (end == first || data[end] != ';')
            return notXml ("a malformed character reference", start);

        if (value == 0 || (value >= 0xd800 && value <= 0xdfff) || value > 0x10ffff)
            return refused ("a character reference to 0, a surrogate or past U+10FFFF", start);

        pos = end + 1;
        return value;
    }

    // At "<!--", up to and past "-->".
    Expected<> comment()
    {
        // Passing the whole opening first means its hyphens cannot serve as part of the end:
        // "<!-->" leaves the comment open.
        pos += 4;

        for (;;)
        {
            const auto start = std::exchange (pos, endOf (pos, plainComment));
            // The extra 1 counts the byte that stopped the run, so a comment made of such bytes
            // still adds to the steps.
            steps += pos - start + 1;

            if (pos == size)
                return notXml ("the text ends inside a comment", pos);

            const auto c = (unsigned char) data[pos];

            if (c == '-')
            {
                // A single hyphen is ordinary comment text.
                if (at (pos + 1) != '-')
                {
                    ++pos;
                    continue;
                }

                if (at (pos + 2) == '>')
                {
                    pos += 3;
                    return {};
                }

                // With nothing after the two hyphens, they may be a "-->" cut short, so the
                // message says the text ended. Any other byte after them, as in "--->", is an
                // error in the comment itself.
                if (pos + 2 >= size)
                    return notXml ("the text ends inside a comment", size);

                return notXml ("'--' inside a comment", pos);
            }

            if (c < 0x80)
                return notXml ("a character XML does not allow", pos);

            if (auto passed = multibyte(); ! passed)
                return passed;
        }
    }

    // At `<?xml`: version 1.x, then an encoding (UTF-8 alone) and standalone, if there, in that order.
    Expected<> declaration()
    {
        const std::string_view names[] { "version", "encoding", "standalone" };
        const auto* const malformed = "a malformed XML declaration";
        const auto* const ends = "the text ends inside the XML declaration";
        // Index of the first name that may still come. After encoding (1) it is 2, so a second
        // encoding, or a late version, matches nothing and is malformed.
        size_t next = 0;

        for (pos += 5;;)
        {
            const auto spaced = skipSpace();

            if (pos == size)
                return notXml (ends, pos);

            // Requiring next > 0 means the version has been read. In "<?xml?>" it has not, so the
            // '?' is taken as an empty attribute name and reported below.
            if (startsWith ("?>") && next > 0)
            {
                pos += 2;
                return {};
            }

            const auto nameAt = std::exchange (pos, endOf (pos, nameChar));

            const std::string_view attribute (data + nameAt, pos - nameAt);
            auto kind = next;

            // Looks from `next` onwards, so a name may be skipped but not come back: standalone
            // right after version moves kind from 1 to 2.
            while (kind < std::size (names) && names[kind] != attribute)
                ++kind;

            // The last condition makes version compulsory as the first attribute.
            if (! spaced || kind == std::size (names) || (next == 0 && kind != 0))
                return notXml (malformed, nameAt);

            skipSpace();

            if (at (pos) != '=')
                return notXml (pos == size ? ends : malformed, pos);

            ++pos;
            skipSpace();
            const auto quote = at (pos);

            if (quote != '"' && quote != '\'')
                return notXml (pos == size ? ends : malformed, pos);

            const auto valueAt = ++pos;
            // The name characters cover all that a valid value of the three can hold. Another
            // character ends the run early and fails the quote test below.
            pos = endOf (pos, nameChar);

            steps += pos - nameAt;

            if (at (pos) != quote)
                return notXml (pos == size ? ends : malformed, pos);

            // pos++ yields the closing quote's position for the length and then steps past the
            // quote.
            const std::string_view value (data + valueAt, pos++ - valueAt);

            // Needs "1." and at least one digit after it, and nothing but digits: "1.0" and "1.1"
            // pass, "1.", "2.0" and "1.0a" do not.
            if (kind == 0 && (value.size() < 3 || value.substr (0, 2) != "1." || value.find_first_not_of ("0123456789", 2) != std::string_view::npos))
                return notXml (malformed, valueAt);

            if (kind == 1)
            {
                // An encoding name begins with a letter. nameStart also holds '_' and ':', and
                // nameChar lets ':' through further on, so these are ruled out one by one.
                if (value.empty() || ! (byteClasses[(unsigned char) value[0]] & nameStart) || value[0] == '_' || value.find (':') != std::string_view::npos)
                    return notXml (malformed, valueAt);

                if (! isUtf8Name (value))
                    return refused ("an encoding other than UTF-8", valueAt);
            }

            if (kind == 2 && value != "yes" && value != "no")
                return notXml (malformed, valueAt);

            next = kind + 1;
        }
    }

    // From the root's start tag to its end tag; pos at the root's '<'.
    Expected<size_t> content()
    {
        for (;;)
        {
            if (pos < size && data[pos] == '<')
            {
                const auto next = at (pos + 1);

                // A comment does not end the text around it: "a<!-- x -->b" reaches the handler as
                // the one text "ab". That is why this comes before endText.
                if (next == '!' && startsWith ("<!--"))
                {
                    if (auto read = commentInText(); ! read)
                        return read.failure();

                    continue;
                }

                if (next == '!' || next == '?')
                    return refusedMarkup();

                // Text is told before the tag that follows it is read, while the stack still gives
                // the depth of the element that holds it.
                if (auto told = endText(); ! told)
                    return told.failure();

                if (auto read = next == '/' ? endTag() : startTag(); ! read)
                    return read.failure();

                // An empty-element root such as "<a/>" is not put on the stack, so the read ends
                // here for it too.
                if (open.empty())
                    return pos;

                continue;
            }

            // Also reached when pos is at the end of the text; characterData then reports that the
            // root element is not closed.
            if (auto read = characterData(); ! read)
                return read.failure();
        }
    }

    // The text read so far goes to `characters`, to be followed by what is decoded at pos.
    void spill()
    {
        // The caller must afterwards move segmentStart past what it decodes or leaves out, or the
        // same bytes would be copied again later.
        characters.append (data + segmentStart, pos - segmentStart);
        decoded = true;
    }

    Expected<> commentInText()
    {
        // With no text under way there is nothing to save, and characterData sets segmentStart
        // afresh when a run begins.
        if (runStart != noRun)
            spill();

        if (auto read = comment(); ! read)
            return read;

        segmentStart = pos;
        return {};
    }

    // Up to the next '<'.
    Expected<> characterData()
    {
        // A run may already be under way when a comment has interrupted it; it then goes on with
        // what was gathered so far.
        if (runStart == noRun)
        {
            runStart = segmentStart = pos;
            decoded = holdsNonSpace = false;
            characters.clear();
        }

        for (;;)
        {
            const auto start = pos;
            auto end = pos;
            // Keeps its space bit while each byte passed is white space, as the classes are ANDed
            // together. A stretch of no bytes leaves it set, so it does not count as other text.
            unsigned char all = space;

            for (; end < size && (classOf (end) & plainText); ++end)
                all &= classOf (end);

            pos = end;
            steps += pos - start + 1;
            holdsNonSpace = holdsNonSpace || ! (all & space);

            if (pos == size)
                return notXml ("the text ends before the root element does", pos);

            const auto c = (unsigned char) data[pos];

            if (c == '<')
                return {};

            // "\r\n" and a lone "\r" both become one newline. A carriage return written as "&#13;"
            // is decoded by reference() and stays what it is.
            if (c == '&' || c == '\r')
            {
                spill();
                auto character = c == '&' ? reference() : Expected<char32_t> (U'\n');

                if (! character)
                    return character.failure();

                if (c == '\r')
                    pos += at (pos + 1) == '\n' ? 2u : 1u;

                appendUtf8 (characters, *character);
                // Decoded white space is still white space, so a run made of "&#32;" alone is
                // dropped by endText like plain spaces.
                holdsNonSpace = holdsNonSpace || ! isXmlSpace (*character);
                segmentStart = pos;
            }
            else if (c == ']')
            {
                // A ']' alone is ordinary text. One byte is passed at a time, so in "]]]>" the
                // second ']' is the one that fails.
                if (startsWith ("]]>"))
                    return notXml ("']]>' in text", pos);

                ++pos;
                holdsNonSpace = true;
            }
            else if (c >= 0x80)
            {
                if (auto passed = multibyte(); ! passed)
                    return passed;

                holdsNonSpace = true;
            }
            else
            {
                return notXml ("a character XML does not allow", pos);
            }
        }
    }

    // Tells the handler of the text read since the last tag, unless it is white space alone.
    Expected<> endText()
    {
        if (runStart == noRun)
            return {};

        // Ends the run even if it is dropped below, so that the next text begins a new one.
        const auto start = std::exchange (runStart, noRun);

        if (! holdsNonSpace)
            return {};

        // A run with nothing to decode is passed as a view into the text itself. One that was
        // decoded is passed in `characters`, which the next run clears, so a handler has to copy
        // what it keeps.
        if (! decoded)
            return fromHandler (handler.text ({ data + start, pos - start }, (int) open.size()), start);

        characters.append (data + segmentStart, pos - segmentStart);
        return fromHandler (handler.text (characters, (int) open.size()), start);
    }

    // At the opening quote, up to and past the closing one.
    Expected<> attributeValue()
    {
        // startTag has already added the attribute with an empty value, so the last entry of
        // `attributes` is the one being read here.
        const auto quote = data[pos];
        const auto valueStart = ++pos;
        const auto decodedStart = values.size();
        auto segment = pos;
        auto isDecoded = false;

        for (;;)
        {
            const auto start = std::exchange (pos, endOf (pos, plainValue));
            steps += pos - start + 1;

            if (pos == size)
                return notXml ("the text ends inside a tag", pos);

            const auto c = (unsigned char) data[pos];

            if (c == quote)
                break;

            // Its own closing quote left the loop above, so this is the other kind, which is
            // ordinary text in the value.
            if (c == '"' || c == '\'')
            {
                ++pos;
            }
            else if (c == '<')
            {
                return notXml ("a '<' in an attribute value", pos);
            }
            else if (c >= 0x80)
            {
                if (auto passed = multibyte(); ! passed)
                    return passed;
            }
            else if (c == '&' || c == '\t' || c == '\n' || c == '\r')
            {
                // From the first decoded byte on, the whole value is gathered in `values`, its
                // plain stretches included, so that it can be one view in the end.
                values.append (data + segment, pos - segment);
                isDecoded = true;

                if (c == '&')
                {
                    const auto character = reference();

                    if (! character)
                        return character.failure();

                    // A reference is added as it is, without normalising: "&#10;" stays a newline,
                    // while a newline typed into the value becomes a space.
                    appendUtf8 (values, *character);
                }
                else
                {
                    // XML's normalisation: each line end or other white space character is a space.
                    values += ' ';
                    // "\r\n" is one line end, so it gives one space and not two.
                    pos += c == '\r' && at (pos + 1) == '\n' ? 2u : 1u;
                }

                segment = pos;
            }
            else
            {
                return notXml ("a character XML does not allow", pos);
            }
        }

        // A decoded value is only noted down, since `values` may still move; startTag makes the
        // view once all attributes are read. A plain one can point into the text at once.
        if (isDecoded)
        {
            values.append (data + segment, pos - segment);
            decodedAt.push_back ({ attributes.size() - 1, decodedStart, values.size() - decodedStart });
        }
        else
        {
            attributes.back().value = { data + valueStart, pos - valueStart };
        }

        ++pos;
        return {};
    }

    // At the '<' of a start tag or an empty-element tag.
    Expected<> startTag()
    {
        const auto tagStart = pos++;
        const auto tagName = name();

        if (! tagName)
            return tagName.failure();

        if (tagName->empty())
            return notXml (pos == size ? "the text ends inside a tag" : "a '<' that begins no tag", pos == size ? pos : tagStart);

        // The attributes and decoded values of the previous tag end here, so a handler must not
        // keep views of the values it was given.
        attributes.clear();
        decodedAt.clear();
        values.clear();
        bool isEmpty = false;

        for (;;)
        {
            const auto spaced = skipSpace();

            if (pos == size)
                return notXml ("the text ends inside a tag", pos);

            if (data[pos] == '>' || (data[pos] == '/' && at (pos + 1) == '>'))
            {
                isEmpty = data[pos] == '/';
                pos += isEmpty ? 2 : 1;
                break;
            }

            // A '/' as the last byte may be a "/>" cut short, so it is reported as the text ending
            // and not as a wrong character.
            if (data[pos] == '/' && pos + 1 == size)
                return notXml ("the text ends inside a tag", size);

            const auto nameAt = pos;
            const auto attributeName = name();

            if (! attributeName)
                return attributeName.failure();

            // White space is needed before each attribute: <a b="1"c="2"> fails at c. An empty
            // name means a character that can begin none, such as a digit.
            if (! spaced || attributeName->empty())
                return notXml ("a character a tag cannot hold", nameAt);

            skipSpace();

            if (pos == size)
                return notXml ("the text ends inside a tag", pos);

            if (data[pos] != '=')
                return notXml ("an attribute without a value", pos);

            ++pos;
            skipSpace();

            if (pos == size)
                return notXml ("the text ends inside a tag", pos);

            if (data[pos] != '"' && data[pos] != '\'')
                return notXml ("an attribute value without quotes", pos);

            attributes.push_back ({ *attributeName, {} });

            if (auto read = attributeValue(); ! read)
                return read;
        }

        // Nothing more is appended to `values` for this tag, so pointers into it now hold until
        // the next start tag.
        for (const auto& value : decodedAt)
            attributes[value.attribute].value = { values.data() + value.start, value.length };

        // Comes before the handler is told, which may therefore rely on each attribute name being
        // there once.
        if (auto differ = namesDiffer(); ! differ)
            return differ;

        // The stack does not yet hold this element, so a full stack means it would lie one level
        // too deep. An empty-element tag counts as well.
        if ((int) open.size() == maxXmlDepth)
            return refused ("elements nested deeper than " + std::to_string (maxXmlDepth), tagStart);

        const auto depth = (int) open.size() + 1;

        if (auto told = fromHandler (handler.startElement (*tagName, attributes, depth), tagStart); ! told)
            return told;

        // An empty-element tag gives both events with the same depth, so to a handler "<a/>" and
        // "<a></a>" look alike.
        if (isEmpty)
            return fromHandler (handler.endElement (*tagName, depth), tagStart);

        open.push_back (*tagName);
        return {};
    }

    // No attribute named twice: a few compared in pairs, many sorted by name, so that a tag of a
    // great many attributes costs n log n comparisons, not n².
    Expected<> namesDiffer()
    {
        const auto count = attributes.size();
        auto twice = count; // the first attribute whose name came before

        if (count <= pairwiseLimit)
        {
            // Comparing first characters spares most full comparisons; names are not empty here,
            // as startTag rejects those. For a, b, a the pair i = 0, j = 2 sets twice to 2.
            for (size_t j = 1; j < count && twice == count; ++j)
                for (size_t i = 0; i < j && twice == count; ++i)
                    if (attributes[i].name[0] == attributes[j].name[0] && attributes[i].name == attributes[j].name)
                        twice = j;

            steps += count * count;
        }
        else
        {
            byName.clear();

            for (size_t i = 0; i < count; ++i)
                byName.emplace_back (attributes[i].name, i);

            // Pairs are ordered by name and then by index, so equal names end up side by side in
            // the order of the text. The comparison adds its own cost to the steps.
            std::sort (byName.begin(), byName.end(), [this] (const auto& a, const auto& b) {
                steps += 1 + std::min (a.first.size(), b.first.size());
                return a < b;
            });

            // The smallest index is the repeat that comes first in the text. Names a, b, a, b sort
            // to (a,0) (a,2) (b,1) (b,3), whose repeats are 2 and 3, so twice ends as 2.
            for (size_t k = 1; k < count; ++k)
                if (byName[k - 1].first == byName[k].first)
                    twice = std::min (twice, byName[k].second);
        }

        // The name is a view into the text, so its distance from the start is its byte position.
        if (twice < count)
            return notXml ("an attribute named twice", (size_t) (attributes[twice].name.data() - data));

        return {};
    }

    // At "</".
    Expected<> endTag()
    {
        const auto tagStart = pos;
        pos += 2;
        const auto tagName = name();

        if (! tagName)
            return tagName.failure();

        if (pos == size)
            return notXml ("the text ends inside a tag", pos);

        if (tagName->empty())
            return notXml ("a character a tag cannot hold", pos);

        steps += tagName->size();

        // The stack is not empty here: read() rejects a close tag before the root, and content()
        // returns as soon as the last element has ended.
        if (*tagName != open.back())
            return notXml ("a close tag that does not match its element", tagStart);

        skipSpace();

        if (pos == size)
            return notXml ("the text ends inside a tag", pos);

        if (data[pos] != '>')
            return notXml ("a character a tag cannot hold", pos);

        ++pos;
        // Taken before the element is popped, so that endElement gets the same depth as its
        // startElement did.
        const auto depth = (int) open.size();
        open.pop_back();
        return fromHandler (handler.endElement (*tagName, depth), tagStart);
    }
};

// Builds JUCE's tree from what the reader tells: each element's children are held until its end
// tag and then put in from the last, as XmlElement::addChildElement walks the whole list each time.
class XmlTreeBuilder : public XmlHandler
{
public:
    std::unique_ptr<juce::XmlElement> root;

    Expected<> startElement (std::string_view name, const std::vector<XmlAttribute>& attributes, int depth) override
    {
        if ((int) attributes.size() > maxXmlAttributes)
            return refusal ("an element with more than " + std::to_string (maxXmlAttributes) + " attributes");

        const auto* tag = identifierFor (name);

        if (tag == nullptr)
            return tooManyNames();

        auto element = std::make_unique<juce::XmlElement> (*tag);

        for (const auto& attribute : attributes)
        {
            const auto* attributeName = identifierFor (attribute.name);

            if (attributeName == nullptr)
                return tooManyNames();

            element->setAttribute (*attributeName, juce::String::fromUTF8 (attribute.value.data(), (int) attribute.value.size()));
        }

        // The raw pointer stays good when ownership moves on below, as the element itself stays
        // where it is on the heap.
        path.push_back (element.get());

        // Slot depth - 1 holds the children gathered for the element open at that depth. Slots are
        // kept when an element ends and serve the next one at the same depth.
        if (children.size() < (size_t) depth)
            children.resize ((size_t) depth);

        // The parent's slot is depth - 2: an element at depth 3 goes into children[1], which
        // belongs to the one open at depth 2.
        if (depth == 1)
            root = std::move (element);
        else
            children[(size_t) depth - 2].push_back (std::move (element));

        return {};
    }

    Expected<> endElement (std::string_view, int depth) override
    {
        auto& inside = children[(size_t) depth - 1];

        // Going backwards while putting each child in front restores the text's order: a, b, c is
        // added as c, then b, then a. The parent owns each child from then on, hence release().
        for (auto child = inside.rbegin(); child != inside.rend(); ++child)
            path.back()->prependChildElement (child->release());

        // Without this the next element at the same depth would find the released, now null,
        // entries of this one.
        inside.clear();
        path.pop_back();
        return {};
    }

    Expected<> text (std::string_view decoded, int depth) override
    {
        // Text waits in the same list as the child elements, which keeps its place among them.
        children[(size_t) depth - 1].emplace_back (juce::XmlElement::createTextElement (juce::String::fromUTF8 (decoded.data(), (int) decoded.size())));
        return {};
    }

private:
    std::vector<juce::XmlElement*> path;
    std::vector<std::vector<std::unique_ptr<juce::XmlElement>>> children;
    // The keys are views into the text being read, so that text has to outlive the builder. Tags
    // and attributes share this one pool and its limit.
    std::map<std::string_view, juce::Identifier> identifiers;

    static Failure refusal (const std::string& what)
    {
        Failure failure { "refused: " + what };
        failure.refused = true;
        return failure;
    }

    static Failure tooManyNames() { return refusal ("more than " + std::to_string (maxXmlNames) + " different names"); }

    // Each name pooled once, and no more of them than JUCE's pool of names is given.
    const juce::Identifier* identifierFor (std::string_view name)
    {
        if (const auto found = identifiers.find (name); found != identifiers.end())
            return &found->second;

        // Tested after the look-up, so names already known go on working once the limit is
        // reached; just a new one is turned away.
        if ((int) identifiers.size() == maxXmlNames)
            return nullptr;

        // A std::map does not move its entries when others are added, so the pointer stays valid.
        // startElement relies on this, holding the tag's while it looks up attribute names.
        return &identifiers.emplace (name, juce::Identifier (juce::String (name.data(), name.size()))).first->second;
    }
};

} // namespace

Expected<size_t> readXml (std::string_view text, XmlHandler& handler, size_t& steps)
{
    XmlReader reader (text, handler);
    auto length = reader.read();
    // Set on failure too, so the work done up to the error can be told.
    steps = reader.steps;
    return length;
}

Expected<size_t> readXml (std::string_view text, XmlHandler& handler)
{
    size_t steps = 0;
    return readXml (text, handler, steps);
}

Expected<std::unique_ptr<juce::XmlElement>> parseUntrustedXml (std::string_view text)
{
    // Owns whatever has been built so far: on failure the unfinished tree goes with it, both what
    // is attached to the root and what still waits in the lists.
    XmlTreeBuilder builder;

    if (const auto length = readXml (text, builder); ! length)
        return length.failure();

    return std::move (builder.root);
}

} // namespace vst3scan
