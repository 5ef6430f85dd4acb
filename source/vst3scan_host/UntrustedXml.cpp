// SPDX-License-Identifier: GPL-3.0-or-later
#include "UntrustedXml.h"

#include <array>

namespace vst3scan
{

namespace
{

bool isSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// JUCE's tag and attribute name characters, and every byte of a character outside ASCII: a name
// that JUCE ends sooner makes JUCE's reader fail, never read deeper.
bool isNameChar (char c)
{
    const auto u = (unsigned char) c;
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
        || u == '_' || u == '-' || u == ':' || u == '.' || u >= 0x80;
}

bool isDigit (char c, int base)
{
    const auto u = (unsigned char) c;
    return (u >= '0' && u <= '9') || (base == 16 && ((u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')));
}

// Well-formed UTF-8, no overlong form, no surrogate, nothing past U+10FFFF: JUCE then steps through
// the text character by character exactly as this look steps through its bytes.
bool isUtf8 (std::string_view text)
{
    for (size_t i = 0; i < text.size();)
    {
        const auto lead = (unsigned char) text[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        const size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3
            : lead >= 0xc0                                    ? 2
                                                              : 0;

        if (length == 0 || lead >= 0xf5 || lead == 0xc0 || lead == 0xc1 || i + length > text.size())
            return false;

        auto code = (unsigned int) (lead & (0x7f >> length));

        for (size_t k = 1; k < length; ++k)
        {
            const auto next = (unsigned char) text[i + k];

            if ((next & 0xc0) != 0x80)
                return false;

            code = (code << 6) | (next & 0x3f);
        }

        const unsigned int shortest[] { 0, 0, 0x80, 0x800, 0x10000 };

        if (code < shortest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;

        i += length;
    }

    return true;
}

// One pass over the document's markup, counting the depth as JUCE's reader will recurse.
class Screen
{
public:
    explicit Screen (std::string_view t) : text (t) {}

    Expected<size_t> documentLength()
    {
        int depth = 0;

        while (pos < text.size())
        {
            const auto c = text[pos];

            if (c == '\0')
                return notXml ("a NUL byte");

            if (c == '&')
            {
                if (depth == 0)
                    return notXml ("text outside the root element");

                if (auto read = reference(); ! read)
                    return Failure { read.reason() };

                continue;
            }

            if (c != '<')
            {
                if (depth == 0 && ! isSpace (c))
                    return notXml ("text outside the root element");

                ++pos;
                continue;
            }

            if (auto read = markup (depth); ! read)
                return Failure { read.reason() };

            if (depth == 0 && sawRoot)
                return pos;
        }

        return notXml (sawRoot ? "the root element never ends" : "no root element");
    }

private:
    bool startsWith (std::string_view s) const { return text.substr (pos, s.size()) == s; }
    char at (size_t i) const { return i < text.size() ? text[i] : '\0'; }

    // What no document this program reads holds.
    Failure refused (const std::string& what) const
    {
        return { "refused: " + what + " at byte " + std::to_string (pos) };
    }

    // What JUCE's reader would not take, or not read as this look does.
    Failure notXml (const std::string& what) const
    {
        return { "not XML: " + what + " at byte " + std::to_string (pos) };
    }

    // Moves past the first `end` after `from`, as JUCE's reader looks for it.
    Expected<> skipPast (std::string_view end, size_t from, const char* unterminated)
    {
        const auto found = text.find (end, from);

        if (found == std::string_view::npos)
            return notXml (unterminated);

        pos = found + end.size();
        return {};
    }

    // A comment, processing instruction, CDATA section, close tag or start tag, at a '<'.
    Expected<> markup (int& depth)
    {
        if (startsWith ("<!--"))
            return skipPast ("-->", pos + 4, "a comment that never ends");

        if (startsWith ("<?"))
            return skipPast ("?>", pos + 2, "a processing instruction that never ends");

        if (startsWith ("<![CDATA[") && depth > 0)
            return skipPast ("]]>", pos + 9, "a CDATA section that never ends");

        if (startsWith ("<!DOCTYPE"))
            return refused ("a document type declaration");

        if (startsWith ("<!ENTITY"))
            return refused ("an entity declaration");

        if (startsWith ("<!"))
            return refused ("a declaration");

        if (startsWith ("</"))
        {
            if (depth == 0)
                return notXml ("a close tag outside the root element");

            --depth;
            return skipPast (">", pos + 2, "a close tag that never ends");
        }

        bool isEmpty = false;

        if (auto read = startTag (isEmpty); ! read)
            return read;

        sawRoot = true;

        if (! isEmpty && ++depth > maxXmlDepth)
            return refused ("elements nested deeper than " + std::to_string (maxXmlDepth));

        return {};
    }

    void skipSpace()
    {
        while (pos < text.size() && isSpace (text[pos]))
            ++pos;
    }

    bool skipName()
    {
        const auto start = pos;

        while (pos < text.size() && isNameChar (text[pos]))
            ++pos;

        return pos > start;
    }

    // `<name attribute="value" ...>` or `.../>`, read the way JUCE's reader reads it.
    Expected<> startTag (bool& isEmpty)
    {
        ++pos;

        if (! skipName())
            return notXml ("a '<' that begins no tag");

        for (;;)
        {
            skipSpace();

            if (startsWith ("/>"))
            {
                pos += 2;
                isEmpty = true;
                return {};
            }

            if (startsWith (">"))
            {
                ++pos;
                return {};
            }

            if (! skipName())
                return notXml (pos < text.size() ? "a character a tag cannot hold" : "a tag that never ends");

            skipSpace();

            if (at (pos) != '=')
                return notXml ("an attribute without a value");

            ++pos;
            skipSpace();

            if (auto read = quotedValue(); ! read)
                return read;
        }
    }

    Expected<> quotedValue()
    {
        const auto quote = at (pos);

        if (quote != '"' && quote != '\'')
            return notXml ("an attribute value without quotes");

        for (++pos; pos < text.size();)
        {
            const auto c = text[pos];

            if (c == quote)
            {
                ++pos;
                return {};
            }

            if (c == '\0')
                return notXml ("a NUL byte");

            if (c == '&')
            {
                if (auto read = reference(); ! read)
                    return read;

                continue;
            }

            ++pos;
        }

        return notXml ("an attribute value that never ends");
    }

    // `&amp;` and the other four, `&#NNN;`, `&#xHHH;`: exactly what JUCE's reader takes in one step.
    Expected<> reference()
    {
        for (std::string_view name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
        {
            if (text.size() - pos - 1 >= name.size()
                && std::equal (name.begin(), name.end(), text.begin() + (std::ptrdiff_t) pos + 1,
                               [] (char a, char b) { return a == (b >= 'A' && b <= 'Z' ? (char) (b - 'A' + 'a') : b); }))
            {
                pos += 1 + name.size();
                return {};
            }
        }

        // Text cut short inside a reference holds no entity of another name: it merely ends.
        auto end = pos + 1;

        while (end < text.size() && (juce::CharacterFunctions::isLetterOrDigit ((juce::juce_wchar) (unsigned char) text[end]) || text[end] == '#'))
            ++end;

        if (end == text.size())
            return notXml ("a reference that never ends");

        if (at (pos + 1) != '#')
            return refused ("an entity reference other than &amp; &lt; &gt; &quot; &apos;");

        const auto hex = at (pos + 2) == 'x' || at (pos + 2) == 'X';
        const auto base = hex ? 16 : 10;
        auto i = pos + (hex ? 3 : 2);
        const auto first = i;
        unsigned long long code = 0;

        while (isDigit (at (i), base) && i - first < (hex ? 8u : 12u))
            code = code * (unsigned) base + (unsigned) juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) text[i++]);

        if (i == first || at (i) != ';' || code == 0 || code > 0x10ffff)
            return notXml ("a character reference JUCE's reader does not take");

        pos = i + 1;
        return {};
    }

    std::string_view text;
    size_t pos = 0;
    bool sawRoot = false;
};

} // namespace

Expected<size_t> screenXml (std::string_view text)
{
    auto length = Screen (text).documentLength();

    if (length && ! isUtf8 (text.substr (0, *length)))
        return Failure { "not XML: text that is not UTF-8" };

    return length;
}

Expected<std::unique_ptr<juce::XmlElement>> parseUntrustedXml (std::string_view text)
{
    const auto length = screenXml (text);

    if (! length)
        return Failure { length.reason() };

    juce::XmlDocument document (juce::String::fromUTF8 (text.data(), (int) *length));
    auto root = document.getDocumentElement();

    if (root == nullptr)
        return Failure { "not XML: " + document.getLastParseError().toStdString() };

    return root;
}

bool isRefusal (const std::string& reason)
{
    return reason.rfind ("refused: ", 0) == 0;
}

} // namespace vst3scan
