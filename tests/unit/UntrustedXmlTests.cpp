// SPDX-License-Identifier: GPL-3.0-or-later
#include "vst3scan_host/UntrustedXml.h"

#include <gtest/gtest.h>

using namespace vst3scan;

namespace
{

// Gives an empty string when n is zero or negative, since the loop then never runs.
std::string repeat (const std::string& s, int n)
{
    std::string all;

    for (int i = 0; i < n; ++i)
        all += s;

    return all;
}

// Each level costs 3 bytes to open and 4 to close, and the opening tags all come first. The tag of
// level n therefore begins at byte 3 * (n - 1). Level 257, the first beyond a limit of 256, begins
// at byte 768, which is the offset the depth cases expect.
std::string nested (int depth)
{
    return repeat ("<e>", depth) + repeat ("</e>", depth);
}

// What the reader tells, written out: <name a=[value]>, [text], </name>.
struct Events : XmlHandler
{
    // Grows with each event, so it still holds what was told before a failure stopped the reading.
    std::string written;
    size_t elements = 0;

    // An empty-element tag leaves the same trace as an open and a close tag: <a/> is written as
    // <a></a>, because the reader tells both events for it.
    Expected<> startElement (std::string_view name, const std::vector<XmlAttribute>& attributes, int) override
    {
        ++elements;
        written += "<" + std::string (name);

        // Attributes are written in the order the reader hands them over, with their decoded
        // values, so a case checks order and decoding at once.
        for (const auto& [n, v] : attributes)
            written += " " + std::string (n) + "=[" + std::string (v) + "]";

        written += ">";
        return {};
    }

    Expected<> endElement (std::string_view name, int) override
    {
        written += "</" + std::string (name) + ">";
        return {};
    }

    // The brackets show where one text event ends and the next begins. For x<!-- c -->y the cases
    // expect the x and y side by side within one pair of brackets, so a comment must not split a
    // text in two.
    Expected<> text (std::string_view decoded, int) override
    {
        written += "[" + std::string (decoded) + "]";
        return {};
    }
};

// The events and the length of the document, or the reason it was not read.
std::pair<std::string, std::string> reading (std::string_view text)
{
    Events events;
    // On success the length counts source bytes up to the end of the root element, not decoded
    // characters and not what follows the root.
    const auto length = readXml (text, events);
    // Events are returned on failure too. The refusal test relies on this to look at what a
    // handler was told before the reader gave up.
    return { events.written, length ? "document of " + std::to_string (*length) + " bytes" : length.reason() };
}

// Tells the two kinds of failure apart by the flag and not by the words of the reason. It is false
// for a text that was read and also for one that failed as malformed.
bool isRefused (std::string_view text)
{
    // The plain base class serves as a handler here: its callbacks let the reading go on, so a
    // failure comes from the reader itself.
    XmlHandler checkOnly;
    const auto length = readXml (text, checkOnly);
    return ! length && length.failure().refused;
}

// For a text that was read this gives "document of N bytes", which equals no expected reason, so a
// case that wrongly succeeds fails its comparison.
std::string reason (std::string_view text)
{
    return reading (text).second;
}

std::string bytes (size_t n)
{
    return "document of " + std::to_string (n) + " bytes";
}

// Leaves out the XML declaration and line breaks, so a whole tree can be compared with one short
// literal.
std::string singleLine (const juce::XmlElement& element)
{
    return element.toString (juce::XmlElement::TextFormat().withoutHeader().singleLine()).toStdString();
}

// It is 42 bytes long, 38 for the declaration and 4 for the two line ends. The case that puts a
// document type declaration straight after it expects byte 42, so a change here moves that offset.
const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";

// The name mixes named entities with decimal references to a two-byte and a four-byte UTF-8
// character, and a line break stands between two attributes. The root's close tag ends the string,
// so its size is the length the reader must return.
const std::string report = header + "<SCAN_RESULT>\r\n  <PLUGIN name=\"A &amp; B &lt;&gt; &quot;&apos; &#233;&#128512;\" format=\"VST3\"\r\n"
                                    "          file=\"/p/A.vst3\" uniqueId=\"1f\"/>\r\n</SCAN_RESULT>";

} // namespace

//==============================================================================
TEST (UntrustedXml, DocumentsAreReadUpToTheEndOfTheirRootWithEveryEventInOrder)
{
    struct Case
    {
        // The order matters, as the cases are initialised by position: the text up to the end of
        // the root, what follows it, then the events expected.
        std::string document, after, events;
    };

    // One expected text is split just before its A because a hex escape takes in every hex digit
    // that follows: \x80A would be a single escape, not the byte 80 and a letter. Keep such splits
    // when editing. The cases also set line ends apart: in text a CR LF becomes one newline, in a
    // value one space, while a newline written as &#10; stays a newline.
    const Case cases[] {
        { report, "\r\n\nplug-in unloaded <?xml\n<!DOCTYPE x>&bad;",
          "<SCAN_RESULT><PLUGIN name=[A & B <> \"' \xc3\xa9\xf0\x9f\x98\x80] format=[VST3] file=[/p/A.vst3] uniqueId=[1f]></PLUGIN></SCAN_RESULT>" },
        { "<KNOWNPLUGINS/>", "\r\n", "<KNOWNPLUGINS></KNOWNPLUGINS>" },
        { "\xef\xbb\xbf<?xml version='1.1' encoding='utf-8' standalone='yes' ?><a/>", "", "<a></a>" },
        { "<?xml version=\"1.0\"\tstandalone=\"no\"?><a/>", "", "<a></a>" },
        // A comment is never read for markup: no entity, no element in it counts.
        { "<!-- before -->\n<a b='1' c = \"2\"><!-- <PLUGIN/> &x; <!DOCTYPE --><b/>text</a>", "<second/>",
          "<a b=[1] c=[2]><b></b>[text]</a>" },
        { "<a>caf\xc3\xa9 &amp;&lt;&gt;&quot;&apos; &#233;&#xe9;&#x1F600;&#0000065; x<!-- c -->y\r\nz\rw ]] > ]></a>", "",
          "<a>[caf\xc3\xa9 &<>\"' \xc3\xa9\xc3\xa9\xf0\x9f\x98\x80"
          "A xy\nz\nw ]] > ]>]</a>" },
        // White space alone is no text, character references to white space neither.
        { "<a>\n  <b/>\n  &#32;&#9;<c/> <!-- c --> \t\r\n</a>", "", "<a><b></b><c></c></a>" },
        { "<a> x <b/></a>", "", "<a>[ x ]<b></b></a>" },
        // XML's normalisation of a value: each white space character, a CR LF too, is one space.
        { "<a b=\"x\ty\nz\r\nw\rv\" c=\"&#9;&#10;&#13;\" d='\"' e=\"'\" f=\"\" g='&lt;&gt;&amp;'/>", "",
          "<a b=[x y z w v] c=[\t\n\r] d=[\"] e=['] f=[] g=[<>&]></a>" },
        // As JUCE's writer writes control characters: XML 1.0 does not allow them, this reader does.
        { "<a b=\"&#1;&#31;&#127;&#65534;&#65535;&#1114111;\"/>", "",
          "<a b=[\x01\x1f\x7f\xef\xbf\xbe\xef\xbf\xbf\xf4\x8f\xbf\xbf]></a>" },
        { "<_a:b.c-1 :x=\"\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\" x.y-z=\"2\"></_a:b.c-1 >", "",
          "<_a:b.c-1 :x=[\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf0\x90\x80\x80\xf4\x8f\xbf\xbf] x.y-z=[2]></_a:b.c-1>" },
        { nested (maxXmlDepth), "", repeat ("<e>", maxXmlDepth) + repeat ("</e>", maxXmlDepth) },
    };

    for (const auto& [document, after, events] : cases)
    {
        // Cut to 80 bytes because some documents are long: the one nested to the limit has 256 * 7
        // = 1792 bytes.
        SCOPED_TRACE (document.substr (0, 80));
        // The reader gets both strings joined but must report the size of the first alone. For
        // <KNOWNPLUGINS/> followed by a line end that is 15 bytes, not 17. What follows the first
        // case would fail if it were read, as it holds a document type declaration and an unknown
        // entity.
        EXPECT_EQ (reading (document + after), std::pair (events, bytes (document.size())));
    }
}

TEST (UntrustedXml, EachEventHasTheDepthOfItsElement)
{
    struct Depths : XmlHandler
    {
        std::string written;

        Expected<> startElement (std::string_view name, const std::vector<XmlAttribute>&, int depth) override
        {
            written += std::string (name) + std::to_string (depth) + " ";
            return {};
        }

        Expected<> endElement (std::string_view name, int depth) override
        {
            written += "/" + std::string (name) + std::to_string (depth) + " ";
            return {};
        }

        // The depth of a text is that of the element it stands in, not one more: in
        // <a>t<b>u</b></a> the t has depth 1, like a, and the u depth 2, like b.
        Expected<> text (std::string_view decoded, int depth) override
        {
            written += std::string (decoded) + std::to_string (depth) + " ";
            return {};
        }
    } depths;

    ASSERT_TRUE (readXml ("<a>t<b>u</b><c/>v</a>", depths));
    // The root has depth 1, and an element's end has the same depth as its start. The v after two
    // children is back at 1, which shows that both <b> and the empty <c/> gave their level back.
    EXPECT_EQ (depths.written, "a1 t1 b2 u2 /b2 c2 /c2 v1 /a1 ");
}

TEST (UntrustedXml, WhatNoDocumentOfThisProgramHoldsIsRefused)
{
    // Both prefixes end before the number, and each case appends the byte where its own reference
    // begins, which is that of the '&'.
    const auto otherEntity = "refused: an entity reference other than &amp; &lt; &gt; &quot; &apos; at byte ";
    const auto notScalar = "refused: a character reference to 0, a surrogate or past U+10FFFF at byte ";

    // An offset points at what is refused: for a name, the first byte that is not ASCII; for a
    // reference, its '&'; for nesting, the '<' of the first element too deep. In the second case
    // that is 21 bytes of declaration, 13 of <SCAN_RESULT> and 2 of "<a", so 36. The depth cases
    // spell out 256 and 768, so they must change together with maxXmlDepth. One case is malformed
    // and not refused, to show that a long run of '&' ends at the first.
    const std::pair<std::string, std::string> cases[] {
        // A name JUCE's reader ended sooner than a screen did: it then read a value as markup.
        { "<a\xc2\x80/>", "refused: a name that is not ASCII at byte 2" },
        { "<?xml version=\"1.0\"?><SCAN_RESULT><a\xc2\x80 v=\"" + repeat ("<x>", 100000) + "\"/></SCAN_RESULT>",
          "refused: a name that is not ASCII at byte 36" },
        { "<SCAN_RESULT><a\xc2\x80 v=\"<b c='\"/><!-- '>&bogus;</b><PLUGIN name=\"hidden\"/>--></SCAN_RESULT>",
          "refused: a name that is not ASCII at byte 15" },
        { "<a b\xc2\x80=\"1\"/>", "refused: a name that is not ASCII at byte 4" },
        { "<a b=\"1\" \xc3\xa9=\"2\"/>", "refused: a name that is not ASCII at byte 9" },
        { "<a></a\xc2\x80>", "refused: a name that is not ASCII at byte 6" },
        // What made JUCE's reader go round for ever.
        { "<R><?x?>b</R>", "refused: a processing instruction at byte 3" },
        { "<?pi?><a/>", "refused: a processing instruction at byte 0" },
        { "<?xml-stylesheet href=\"x\"?><a/>", "refused: a processing instruction at byte 0" },
        { "<a b=\"&#xD800;\"/>", notScalar + std::string ("6") },
        { "<a>&#57343;</a>", notScalar + std::string ("3") },
        { "<a b=\"&#x110000;\"/>", notScalar + std::string ("6") },
        { "<a>&#99999999999999999999999999;</a>", notScalar + std::string ("3") },
        { "<a>&#0;</a>", notScalar + std::string ("3") },
        { "<a>&#x000;</a>", notScalar + std::string ("3") },
        { "<a b=\"&x;\"/>", otherEntity + std::string ("6") },
        { "<a>&AMP;</a>", otherEntity + std::string ("3") },
        { "<a>&\xc3\xa9;</a>", otherEntity + std::string ("3") },
        { "<a>" + repeat ("&a", 100000) + "</a>", "not XML: an '&' that begins no reference at byte 3" },
        { header + "<!DOCTYPE SCAN_RESULT [<!ENTITY a0 \"lol\"><!ENTITY a1 \"&a0;&a0;&a0;&a0;&a0;&a0;&a0;&a0;&a0;&a0;\">"
                   "<!ENTITY a2 \"&a1;&a1;&a1;&a1;&a1;&a1;&a1;&a1;&a1;&a1;\">]><SCAN_RESULT a=\"&a2;\"/>",
          "refused: a document type declaration at byte 42" },
        { "<!DOCTYPE c SYSTEM \"/etc/passwd\"><c>&x;</c>", "refused: a document type declaration at byte 0" },
        { "<a><!DOCTYPE x></a>", "refused: a document type declaration at byte 3" },
        { "<a><!ENTITY x \"y\"></a>", "refused: a declaration at byte 3" },
        { "<a><![CDATA[<b/>]]></a>", "refused: a CDATA section at byte 3" },
        { "<![CDATA[x]]><a/>", "refused: a CDATA section at byte 0" },
        { "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", "refused: an encoding other than UTF-8 at byte 30" },
        { nested (maxXmlDepth + 1), "refused: elements nested deeper than 256 at byte 768" },
        { "<a>" + nested (maxXmlDepth) + "</a>", "refused: elements nested deeper than 256 at byte 768" },
        { repeat ("<e>", maxXmlDepth) + "<x/>", "refused: elements nested deeper than 256 at byte 768" },
        // Refused at the first level too deep, without a frame of stack for any level.
        { repeat ("<e>", 1000000), "refused: elements nested deeper than 256 at byte 768" },
    };

    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE (text.substr (0, 80));
        const auto [events, result] = reading (text);
        EXPECT_EQ (result, expected);
        // True on the right only if the expected reason starts with the prefix, so the flag and
        // the wording must agree in both directions, also for the one malformed case in the table.
        EXPECT_EQ (isRefused (text), expected.rfind ("refused: ", 0) == 0);
        // Checks the events told before the failure. In the case with the hidden PLUGIN the
        // reading must stop at the name in byte 15, before a different view of where the value and
        // the comment end could turn that PLUGIN into an element.
        EXPECT_EQ (events.find ("PLUGIN"), std::string::npos);
    }
}

TEST (UntrustedXml, WhatIsNotXmlIsNotRead)
{
    // A text that ends too soon is reported at its end inside a tag or a comment, but at the '&'
    // inside a reference: "<a" gives 2, "<a b=\"&am" gives 6. Of several repeated attributes the
    // first repeat in document order counts: with names from byte 3 on, 5 bytes apart, the second
    // c is the tenth, at 3 + 9 * 5 = 48, ahead of the second b at 53. The case with a zero byte
    // passes its length, 8, because a string made from the bare literal would end at that byte.
    const std::pair<std::string, std::string> cases[] {
        { "", "not XML: no root element at byte 0" },
        { "<!-- c -->\n", "not XML: no root element at byte 11" },
        { "not XML at all\n", "not XML: text outside the root element at byte 0" },
        { "&amp;<a/>", "not XML: text outside the root element at byte 0" },
        { "\xef\xbb\xbf\xef\xbb\xbf<a/>", "not XML: text outside the root element at byte 3" },
        { "</a>", "not XML: a close tag outside the root element at byte 0" },
        { " <?xml version=\"1.0\"?><a/>", "not XML: an XML declaration not at the start at byte 1" },
        { "<a><?xml version=\"1.0\"?></a>", "not XML: an XML declaration not at the start at byte 3" },
        { "<?xml?><a/>", "not XML: a malformed XML declaration at byte 5" },
        { "<?xml version=\"2.0\"?><a/>", "not XML: a malformed XML declaration at byte 15" },
        { "<?xml version=\"1.\"?><a/>", "not XML: a malformed XML declaration at byte 15" },
        { "<?xml encoding=\"UTF-8\" version=\"1.0\"?><a/>", "not XML: a malformed XML declaration at byte 6" },
        { "<?xml version=\"1.0\"encoding=\"UTF-8\"?><a/>", "not XML: a malformed XML declaration at byte 19" },
        { "<?xml version=\"1.0\" standalone=\"maybe\"?><a/>", "not XML: a malformed XML declaration at byte 32" },
        { "<?xml version=\"1.0\" encoding=\"8BIT\"?><a/>", "not XML: a malformed XML declaration at byte 30" },
        { "<?xml version=\"1.0\"", "not XML: the text ends inside the XML declaration at byte 19" },
        { "<?xm", "not XML: the text ends inside a tag at byte 4" },
        { "<a><?xml", "not XML: the text ends inside a tag at byte 8" },
        { "<a><!DOC", "not XML: the text ends inside a tag at byte 8" },
        { "<a><!-", "not XML: the text ends inside a tag at byte 6" },
        { "<a>", "not XML: the text ends before the root element does at byte 3" },
        { "<a>&", "not XML: the text ends inside a reference at byte 3" },
        { "<a b=\"&am", "not XML: the text ends inside a reference at byte 6" },
        { "<a>&#6", "not XML: the text ends inside a reference at byte 3" },
        { "<a", "not XML: the text ends inside a tag at byte 2" },
        { "<a/", "not XML: the text ends inside a tag at byte 3" },
        { "<a b=\"c/>", "not XML: the text ends inside a tag at byte 9" },
        { "<a></a", "not XML: the text ends inside a tag at byte 6" },
        { "<a><!-- </a>", "not XML: the text ends inside a comment at byte 12" },
        { "<a><!-- a -- b --></a>", "not XML: '--' inside a comment at byte 10" },
        { "<a><!-- a ---></a>", "not XML: '--' inside a comment at byte 10" },
        { "<a></b>", "not XML: a close tag that does not match its element at byte 3" },
        { "<ab></a>", "not XML: a close tag that does not match its element at byte 4" },
        { "< a/>", "not XML: a '<' that begins no tag at byte 0" },
        { "<1a/>", "not XML: a '<' that begins no tag at byte 0" },
        { "<a><-/></a>", "not XML: a '<' that begins no tag at byte 3" },
        { "<a <!-- c --> />", "not XML: a character a tag cannot hold at byte 3" },
        { "<a/ >", "not XML: a character a tag cannot hold at byte 2" },
        { "<a b=\"1\"c=\"2\"/>", "not XML: a character a tag cannot hold at byte 8" },
        { "<a></>", "not XML: a character a tag cannot hold at byte 5" },
        { "<a></a b>", "not XML: a character a tag cannot hold at byte 7" },
        { "<a b/>", "not XML: an attribute without a value at byte 4" },
        { "<a b=c/>", "not XML: an attribute value without quotes at byte 5" },
        { "<a b=\"<\"/>", "not XML: a '<' in an attribute value at byte 6" },
        { "<a b=\"1\" b='2'/>", "not XML: an attribute named twice at byte 9" },
        { "<a b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" g=\"\" h=\"\" i=\"\" j=\"\" c=\"\" b=\"\"/>",
          "not XML: an attribute named twice at byte 48" },
        { "<a>& b</a>", "not XML: an '&' that begins no reference at byte 3" },
        { "<a>&amp</a>", "not XML: an '&' that begins no reference at byte 3" },
        { "<a>&1;</a>", "not XML: an '&' that begins no reference at byte 3" },
        { "<a>&#;</a>", "not XML: a malformed character reference at byte 3" },
        { "<a>&#x;</a>", "not XML: a malformed character reference at byte 3" },
        { "<a>&#X41;</a>", "not XML: a malformed character reference at byte 3" },
        { "<a>&#12a;</a>", "not XML: a malformed character reference at byte 3" },
        { "<a>x]]></a>", "not XML: ']]>' in text at byte 4" },
        { std::string ("<a>\0</a>", 8), "not XML: a character XML does not allow at byte 3" },
        { "<a>\x01</a>", "not XML: a character XML does not allow at byte 3" },
        { "<a b=\"\x1f\"/>", "not XML: a character XML does not allow at byte 6" },
        { "<a><!-- \x0b --></a>", "not XML: a character XML does not allow at byte 8" },
        { "<a>\xef\xbf\xbe</a>", "not XML: a character XML does not allow at byte 3" },
        { "<a b=\"\xef\xbf\xbf\"/>", "not XML: a character XML does not allow at byte 6" },
        { "<a>\xed\xa0\x80</a>", "not XML: text that is not UTF-8 at byte 3" },
        { "<a>\xf4\x90\x80\x80</a>", "not XML: text that is not UTF-8 at byte 3" },
        { "<a>\xc0\xaf</a>", "not XML: text that is not UTF-8 at byte 3" },
        { "<a b=\"\xe0\x80\xaf\"/>", "not XML: text that is not UTF-8 at byte 6" },
        { "<a><!-- \xf0\x80\x80\xaf --></a>", "not XML: text that is not UTF-8 at byte 8" },
        { "<a>\xe2\x82</a>", "not XML: text that is not UTF-8 at byte 3" },
        { "<a>\xe2\x82", "not XML: text that is not UTF-8 at byte 3" },
        { "<a>\x80</a>", "not XML: text that is not UTF-8 at byte 3" },
        { "<a>\xff</a>", "not XML: text that is not UTF-8 at byte 3" },
        { "<a>\xf5\x80\x80\x80</a>", "not XML: text that is not UTF-8 at byte 3" },
    };

    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE (text.substr (0, 80));
        EXPECT_EQ (reason (text), expected);
        // Malformed text must not carry the refused flag, so that a caller can tell damage from
        // well-formed XML that this reader declines.
        EXPECT_FALSE (isRefused (text));
    }
}

TEST (UntrustedXml, ManyAttributesAreReadAndCheckedInLinearTime)
{
    // The tag is left open so that the test can end it in two ways: with "/>" alone, or after one
    // more attribute that repeats a name.
    std::string many = "<a";

    for (int i = 0; i < 100000; ++i)
        many += " a" + std::to_string (i) + "=\"" + std::to_string (i) + "\"";

    struct Count : XmlHandler
    {
        // Adds up over every element and is not reset between readings, so it is compared right
        // after the first one.
        size_t attributes = 0;
        std::string last;

        Expected<> startElement (std::string_view, const std::vector<XmlAttribute>& a, int) override
        {
            attributes += a.size();

            // The <r> of the second document has no attributes, and back() on an empty vector is
            // undefined.
            if (! a.empty())
                last = std::string (a.back().name) + "=" + std::string (a.back().value);
            return {};
        }
    } count;

    // The reader reports its work here, so the bounds below are on counted steps and do not depend
    // on the speed of the machine.
    size_t steps = 0;
    ASSERT_TRUE (readXml (many + "/>", count, steps));
    EXPECT_EQ (count.attributes, 100000u);
    EXPECT_EQ (count.last, "a99999=99999");
    // Sorted once: n log n comparisons of names, each a few characters long.
    EXPECT_LT (steps, 40 * many.size());

    // The added text starts with a space, so the repeated name begins one byte after the old end.
    // The error must point at this second a0, not at the first one near the start.
    const auto twice = many.size() + 1;
    EXPECT_EQ (reason (many + " a0='x'/>"), "not XML: an attribute named twice at byte " + std::to_string (twice));

    // As many elements, each of a few attributes checked.
    const auto elements = "<r>" + repeat ("<e a=\"1\" b=\"2\" c=\"3\"/>", 100000) + "</r>";
    ASSERT_TRUE (readXml (elements, count, steps));
    // Each element has 22 bytes and 3 attributes. The tighter factor holds the cost of the check
    // to the size of the text when it is made 100,000 times over.
    EXPECT_LT (steps, 4 * elements.size());
}

TEST (UntrustedXml, AHandlerStopsTheReadingWhereItSays)
{
    struct StopAtSecond : XmlHandler
    {
        int seen = 0;

        Expected<> startElement (std::string_view, const std::vector<XmlAttribute>&, int) override
        {
            // The handler gives a reason without a position. The reader passes the failure on and
            // adds the byte where the element begins: <a> takes 3 bytes and the spaces 2, so <b/>
            // is at byte 5.
            if (++seen == 2)
                return Failure { "not a report: a second element" };

            return {};
        }
    } handler;

    const auto read = readXml ("<a>  <b/><c/></a>", handler);
    ASSERT_FALSE (read);
    EXPECT_EQ (read.reason(), "not a report: a second element at byte 5");
    // Two and not three: after the failure the handler must not be called for <c/>.
    EXPECT_EQ (handler.seen, 2);
}

//==============================================================================
TEST (UntrustedXml, TheTreeHoldsElementsAttributesInOrderAndText)
{
    // The "junk" after the root must not matter, as the tree is built from the same reading that
    // ends with the root element.
    const auto parsed = parseUntrustedXml ("<a y=\"&lt;b&gt;\" x='2'><b>&amp;</b><!-- <c/> -->t<c/> <d>u<!-- -->v</d></a>junk");
    ASSERT_TRUE (parsed) << parsed.reason();
    // The escapes are decoded on reading and written again by JUCE, the space between <c/> and <d>
    // is dropped as white space alone, and the comment inside <d> leaves one text, uv.
    EXPECT_EQ (singleLine (**parsed), "<a y=\"&lt;b&gt;\" x=\"2\"><b>&amp;</b>t<c/><d>uv</d></a>");
    // y comes before x in the source, so a tree that took the attributes in sorted order would
    // fail here.
    EXPECT_EQ ((*parsed)->getAttributeName (0), "y");
    // Child 0 is <b>; the t after it is a child of its own, since JUCE keeps text as an element
    // among the others.
    EXPECT_TRUE ((*parsed)->getChildElement (1)->isTextElement());

    // 200,000 pairs of an element and a text make 400,000 children of one parent. JUCE links
    // children in a list, so a build that walked it from the start for each new child would take
    // quadratic time.
    const std::string children = "<r>" + repeat ("<e/>t", 200000) + "</r>";
    const auto wide = parseUntrustedXml (children);
    ASSERT_TRUE (wide) << wide.reason();
    EXPECT_EQ ((*wide)->getNumChildElements(), 400000);
    EXPECT_EQ ((*wide)->getChildElement (399999)->getText(), "t");
}

TEST (UntrustedXml, TheTreeRefusesWhatTheReaderRefusesAndWhatJuceCannotHoldCheaply)
{
    std::string manyAttributes = "<r><e";
    std::string manyNames = "<r>";

    // Runs up to and including the limit, which makes one attribute too many: 129 for a limit of
    // 128.
    for (int i = 0; i <= maxXmlAttributes; ++i)
        manyAttributes += " a" + std::to_string (i) + "=''";

    // The root's own name counts too: r and e0 to e1022 make 1024 names, so e1023 is the first one
    // over and the expected offset is looked up from its tag.
    for (int i = 0; i <= maxXmlNames; ++i)
        manyNames += "<e" + std::to_string (i) + "/>";

    // The limits 128, 256 and 1024 are written out in the expected reasons, so a change of the
    // constants needs a change here.
    const std::pair<std::string, std::string> cases[] {
        { nested (50000), "refused: elements nested deeper than 256 at byte 768" },
        { "<!DOCTYPE a [<!ENTITY b \"c\">]><a>&b;</a>", "refused: a document type declaration at byte 0" },
        { "<a>", "not XML: the text ends before the root element does at byte 3" },
        { manyAttributes + "/></r>", "refused: an element with more than 128 attributes at byte 3" },
        { manyNames + "</r>", "refused: more than 1024 different names at byte " + std::to_string (manyNames.find ("<e1023/>")) },
    };

    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE (text.substr (0, 80));
        const auto parsed = parseUntrustedXml (text);
        // Leaves the test at once if a tree was built, so the reason below is asked of a failure
        // only.
        ASSERT_FALSE (parsed);
        EXPECT_EQ (parsed.reason(), expected);
    }
}

// Every character JUCE's writer can put in an attribute comes back as it was.
TEST (UntrustedXml, WhatJucesWriterWritesIsReadBackEqual)
{
    // Builds a string of every character from first to last, both included. Surrogates are left
    // out because they are no characters of their own, which matters for the range from 0x800 to
    // 0xffff.
    const auto characters = [] (juce::juce_wchar first, juce::juce_wchar last) {
        std::vector<juce::juce_wchar> all;

        for (auto c = first; c <= last; ++c)
            if (c < 0xd800 || c > 0xdfff)
                all.push_back (c);

        // CharPointer_UTF32 reads up to a zero, so the buffer needs one at its end, and no range
        // may start at 0.
        all.push_back (0);
        return juce::String (juce::CharPointer_UTF32 (all.data()));
    };

    // The ranges are split by the number of bytes a character takes in UTF-8. The last value
    // already looks escaped: its &amp; must come back as those five characters, not as a lone '&',
    // so it must be decoded exactly once.
    std::vector<std::pair<juce::String, juce::String>> values {
        { "printable", characters (0x20, 0x7e) },
        { "delete", characters (0x7f, 0x7f) },
        { "two", characters (0x80, 0x7ff) },
        { "three", characters (0x800, 0xffff) },
        { "four", characters (0x10000, 0x10ffff) },
        { "escaped", "& < > \" ' &amp; &#60;" },
    };

    // Each control character gets an attribute of its own, so a failure names the one that was
    // lost. These 31 and the 6 above make 37 attributes, well within the 128 an element may have.
    for (juce::juce_wchar c = 1; c < 0x20; ++c)
        values.emplace_back ("control" + juce::String ((int) c), characters (c, c));

    juce::XmlElement written ("PLUGIN");

    for (const auto& [name, value] : values)
        written.setAttribute (name, value);

    const auto text = written.toString().toStdString();
    const auto parsed = parseUntrustedXml (text);
    ASSERT_TRUE (parsed) << parsed.reason();
    // Stops the test if the counts differ, because the loop below uses one index for both the
    // attributes and the values.
    ASSERT_EQ ((*parsed)->getNumAttributes(), (int) values.size());

    for (int i = 0; i < (int) values.size(); ++i)
    {
        EXPECT_EQ ((*parsed)->getAttributeName (i), values[(size_t) i].first);
        // Compared as a bool so that a failure prints the attribute's name and not the value,
        // which can be 1,048,576 characters long.
        EXPECT_TRUE ((*parsed)->getAttributeValue (i) == values[(size_t) i].second) << values[(size_t) i].first;
    }
}
