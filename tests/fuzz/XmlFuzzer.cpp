// SPDX-License-Identifier: GPL-3.0-or-later
#include "UntrustedXml.h"

#include <expat.h>

#include <cstdlib>
#include <cmath>
#include <cstdio>

/*  Any bytes: the reader must answer without crashing, overflowing the stack, hanging or reading out
    of bounds, in steps bounded by n log n of the length n, and agree with expat, which serves as
    the oracle (it never loads an external entity, and any document type stops it):

    - whatever the reader takes, expat takes too, with the same elements, attributes (names, decoded
      values, order), text that is not white space alone, and length: except a character reference
      to a character XML does not allow, which JUCE's writer writes and the reader takes;
    - whatever expat takes inside the reader's part of XML (no processing instruction, CDATA section,
      name outside ASCII, nesting past maxXmlDepth, other encoding, or version but 1.x, which expat
      does not check), the reader takes too.

    What the reader takes, parseUntrustedXml builds into the same tree (unless it is more than
    JUCE's XmlElement holds cheaply), and JUCE's writer writes that tree so the reader reads it back.
*/

namespace
{

struct Event
{
    char kind; // '<' a start tag, '/' an end tag, 't' text
    std::string name, text;
    std::vector<std::pair<std::string, std::string>> attributes;

    bool operator== (const Event& other) const
    {
        return kind == other.kind && name == other.name && text == other.text && attributes == other.attributes;
    }
};

using Events = std::vector<Event>;

bool isSpaceOnly (const std::string& text)
{
    return text.find_first_not_of (" \t\r\n") == std::string::npos;
}

struct Ours : vst3scan::XmlHandler
{
    Events events;

    vst3scan::Expected<> startElement (std::string_view name, const std::vector<vst3scan::XmlAttribute>& attributes, int) override
    {
        Event event { '<', std::string (name), {}, {} };

        for (const auto& [n, v] : attributes)
            event.attributes.emplace_back (n, v);

        events.push_back (std::move (event));
        return {};
    }

    vst3scan::Expected<> endElement (std::string_view name, int) override
    {
        events.push_back ({ '/', std::string (name), {}, {} });
        return {};
    }

    vst3scan::Expected<> text (std::string_view decoded, int) override
    {
        if (isSpaceOnly (std::string (decoded)))
            std::abort();

        events.push_back ({ 't', {}, std::string (decoded), {} });
        return {};
    }
};

// What expat reads of the same bytes, up to the end of the root element.
struct Expat
{
    Events events;
    std::string characters;
    int depth = 0;
    size_t length = 0;
    bool ended = false, outsideSubset = false;
    std::string error;

    explicit Expat (const std::string& text)
    {
        // UTF-8 whatever the declaration says: the reader refuses any other encoding.
        parser = XML_ParserCreate ("UTF-8");
        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, start, end);
        XML_SetCharacterDataHandler (parser, data);
        XML_SetStartDoctypeDeclHandler (parser, doctype);
        XML_SetProcessingInstructionHandler (parser, instruction);
        XML_SetStartCdataSectionHandler (parser, cdata);
        XML_SetXmlDeclHandler (parser, declaration);
        if (XML_Parse (parser, text.data(), (int) text.size(), XML_TRUE) == XML_STATUS_ERROR)
            error = XML_ErrorString (XML_GetErrorCode (parser));

        XML_ParserFree (parser);
    }

    bool accepted() const { return ended && ! outsideSubset; }

private:
    XML_Parser parser;

    static Expat& of (void* self) { return *static_cast<Expat*> (self); }

    void stop (bool outside)
    {
        outsideSubset = outsideSubset || outside;
        XML_StopParser (parser, XML_FALSE);
    }

    void endText()
    {
        if (! isSpaceOnly (characters))
            events.push_back ({ 't', {}, characters, {} });

        characters.clear();
    }

    static bool isAscii (const char* s)
    {
        for (; *s != 0; ++s)
            if ((unsigned char) *s >= 0x80)
                return false;

        return true;
    }

    static void start (void* self, const XML_Char* name, const XML_Char** attributes)
    {
        auto& expat = of (self);
        expat.endText();
        Event event { '<', name, {}, {} };
        auto ascii = isAscii (name);

        for (auto** a = attributes; *a != nullptr; a += 2)
        {
            event.attributes.emplace_back (a[0], a[1]);
            ascii = ascii && isAscii (a[0]);
        }

        expat.events.push_back (std::move (event));

        if (++expat.depth > vst3scan::maxXmlDepth || ! ascii)
            expat.stop (true);
    }

    static void end (void* self, const XML_Char* name)
    {
        auto& expat = of (self);
        expat.endText();
        expat.events.push_back ({ '/', name, {}, {} });

        if (--expat.depth == 0)
        {
            expat.ended = true;
            expat.length = (size_t) (XML_GetCurrentByteIndex (expat.parser) + XML_GetCurrentByteCount (expat.parser));
            expat.stop (false);
        }
    }

    static void data (void* self, const XML_Char* s, int length) { of (self).characters.append (s, (size_t) length); }
    static void doctype (void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) { of (self).stop (true); }
    static void instruction (void* self, const XML_Char*, const XML_Char*) { of (self).stop (true); }
    static void cdata (void* self) { of (self).stop (true); }

    // XML 1.0's own versions, 1.x, which expat does not check.
    static bool isVersionOne (const std::string& version)
    {
        return version.size() > 2 && version.compare (0, 2, "1.") == 0 && version.find_first_not_of ("0123456789", 2) == std::string::npos;
    }

    static void declaration (void* self, const XML_Char* version, const XML_Char* encoding, int)
    {
        if ((encoding != nullptr && juce::String (encoding).compareIgnoreCase ("UTF-8") != 0) || (version != nullptr && ! isVersionOne (version)))
            of (self).stop (true);
    }
};

// Whether decoded text holds a character XML does not allow, which only a reference can put there.
bool holdsCharacterXmlForbids (const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i)
    {
        const auto c = (unsigned char) text[i];

        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || text.compare (i, 3, "\xef\xbf\xbe") == 0 || text.compare (i, 3, "\xef\xbf\xbf") == 0)
            return true;
    }

    return false;
}

bool holdsCharacterXmlForbids (const Events& events)
{
    for (const auto& event : events)
    {
        if (holdsCharacterXmlForbids (event.text))
            return true;

        for (const auto& attribute : event.attributes)
            if (holdsCharacterXmlForbids (attribute.second))
                return true;
    }

    return false;
}

void eventsOf (const juce::XmlElement& element, Events& events, bool asWrittenBack)
{
    if (element.isTextElement())
    {
        auto text = element.getText().toStdString();

        // Written as it is, a CR in text is a line end read back as LF, as XML says.
        if (asWrittenBack)
            text = juce::String (text).replace ("\r\n", "\n").replaceCharacter ('\r', '\n').toStdString();

        events.push_back ({ 't', {}, text, {} });
        return;
    }

    Event start { '<', element.getTagName().toStdString(), {}, {} };

    for (int i = 0; i < element.getNumAttributes(); ++i)
        start.attributes.emplace_back (element.getAttributeName (i).toStdString(), element.getAttributeValue (i).toStdString());

    events.push_back (std::move (start));

    for (const auto* child : element.getChildIterator())
        eventsOf (*child, events, asWrittenBack);

    events.push_back ({ '/', element.getTagName().toStdString(), {}, {} });
}

// A tree as the reader tells it, with adjacent text joined as it is in a text run.
Events treeEvents (const juce::XmlElement& root, bool asWrittenBack)
{
    Events events, joined;
    eventsOf (root, events, asWrittenBack);

    for (auto& event : events)
    {
        if (event.kind == 't' && ! joined.empty() && joined.back().kind == 't')
            joined.back().text += event.text;
        else
            joined.push_back (std::move (event));
    }

    return joined;
}

void check (bool condition, const char* what, const std::string& detail = {})
{
    if (condition)
        return;

    std::fprintf (stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* bytes, size_t size)
{
    const std::string text (reinterpret_cast<const char*> (bytes), size);
    Ours ours;
    size_t steps = 0;
    const auto length = vst3scan::readXml (text, ours, steps);
    // The attributes of one tag are sorted by name: n log n, the rest of the work is linear.
    check (steps <= (size + 16) * (8 + 2 * (size_t) std::log2 (size + 2)), "more steps than the bound", std::to_string (steps));

    const Expat expat (text);

    if (! length)
    {
        const auto& reason = length.reason();
        check ((reason.rfind ("refused: ", 0) == 0 || reason.rfind ("not XML: ", 0) == 0) && reason.find (" at byte ") != std::string::npos,
               "a reason of another form", reason);
        check (! expat.accepted(), "expat takes what the reader refuses", reason);
        return 0;
    }

    check (*length <= size, "a length past the text");

    if (! holdsCharacterXmlForbids (ours.events))
    {
        check (expat.accepted(), "expat refuses what the reader takes", expat.error);
        check (expat.length == *length, "expat ends the document elsewhere", std::to_string (expat.length));
        check (expat.events == ours.events, "expat reads the document otherwise");
    }

    const auto tree = vst3scan::parseUntrustedXml (text);

    if (! tree)
    {
        check (tree.failure().refused, "the tree is not built", tree.reason());
        return 0;
    }

    check (treeEvents (**tree, false) == ours.events, "the tree holds what the reader did not tell");

    // As the list is written (JUCE 7's single-line form writes a null pointer after text).
    const auto written = (*tree)->toString().toStdString();
    const auto readBack = vst3scan::parseUntrustedXml (written);
    check ((bool) readBack, "what JUCE writes of the tree is not read back", readBack ? "" : readBack.reason());
    check (treeEvents (**readBack, false) == treeEvents (**tree, true), "what JUCE writes of the tree is read back otherwise");
    return 0;
}
