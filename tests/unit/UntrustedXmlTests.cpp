// SPDX-License-Identifier: GPL-3.0-or-later
#include "vst3scan_host/UntrustedXml.h"

#include <gtest/gtest.h>

using namespace vst3scan;

namespace
{

std::string repeat (const std::string& s, int n)
{
    std::string all;

    for (int i = 0; i < n; ++i)
        all += s;

    return all;
}

std::string nested (int depth)
{
    return repeat ("<e>", depth) + repeat ("</e>", depth);
}

// What the screen says of a text: the length of the document, or its reason.
std::string verdict (std::string_view text)
{
    const auto length = screenXml (text);
    return length ? "document of " + std::to_string (*length) + " bytes" : length.reason();
}

std::string documentOf (const std::string& text)
{
    return "document of " + std::to_string (text.size()) + " bytes";
}

const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";

} // namespace

//==============================================================================
TEST (UntrustedXml, DocumentsThisProgramReadsAreTakenUpToTheEndOfTheirRoot)
{
    const std::string report = header + "<SCAN_RESULT>\r\n  <PLUGIN name=\"A &amp; B &lt;&gt; &quot;&apos; &#233; &#x1F600;\" format=\"VST3\"\r\n"
                                        "          file=\"/p/A.vst3\" uniqueId=\"1f\"/>\r\n</SCAN_RESULT>";

    const std::pair<std::string, std::string> cases[] {
        { report, "\r\n\n" },
        { report, "\r\n\nplug-in unloaded <?xml\n<!DOCTYPE x>&bad;" },
        { "<KNOWNPLUGINS/>", "\r\n" },
        { "<!-- before --><?pi x?>\n<a b='1' c = \"2\"><b/>text</a>", "<second/>" },
        { "<a>caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 &AMP; &#9;</a>", "" },
        { nested (maxXmlDepth), "" },
    };

    for (const auto& [document, after] : cases)
    {
        SCOPED_TRACE (document.substr (0, 60));
        EXPECT_EQ (verdict (document + after), documentOf (document));
    }
}

TEST (UntrustedXml, MarkupThatHidesTagsDoesNotFoolTheDepth)
{
    // Each hides more levels than the bound, or a close tag: only JUCE's own reading of it counts.
    const auto deep = repeat ("<e>", maxXmlDepth + 10);

    const std::string cases[] {
        "<a><!--" + deep + "--></a>",
        "<a><![CDATA[" + deep + "]]></a>",
        "<a><?pi " + deep + "?></a>",
        "<a x=\"" + deep + "\" y='" + deep + "'></a>",
        "<a><!--</a>--><![CDATA[</a>]]><?pi </a>?><b x=\"</a>\" y='/>'/></a>",
        "<a><!-->--></a>",
    };

    for (const auto& document : cases)
    {
        SCOPED_TRACE (document.substr (0, 60));
        EXPECT_EQ (verdict (document + "<after/>"), documentOf (document));
    }
}

TEST (UntrustedXml, WhatNoDocumentOfThisProgramHoldsIsRefused)
{
    const std::pair<std::string, std::string> cases[] {
        { header + "<!DOCTYPE SCAN_RESULT [<!ENTITY a0 \"lol\"><!ENTITY a1 \"&a0;&a0;&a0;\">]><SCAN_RESULT a=\"&a1;\"/>",
          "refused: a document type declaration at byte 42" },
        { "<!DOCTYPE c SYSTEM \"/etc/passwd\"><c>&x;</c>", "refused: a document type declaration at byte 0" },
        { "<a><!ENTITY x \"y\"></a>", "refused: an entity declaration at byte 3" },
        { "<a><!doctype x></a>", "refused: a declaration at byte 3" },
        { "<a b=\"&x;\"/>", "refused: an entity reference other than &amp; &lt; &gt; &quot; &apos; at byte 6" },
        { "<a>&<a><a>;</a>", "refused: an entity reference other than &amp; &lt; &gt; &quot; &apos; at byte 3" },
        { "<a>" + repeat ("&", 100000) + "</a>", "refused: an entity reference other than &amp; &lt; &gt; &quot; &apos; at byte 3" },
        { nested (maxXmlDepth + 1), "refused: elements nested deeper than 256 at byte 771" },
        { nested (50000), "refused: elements nested deeper than 256 at byte 771" },
        { "<a>" + nested (maxXmlDepth) + "</a>", "refused: elements nested deeper than 256 at byte 771" },
    };

    for (const auto& [text, reason] : cases)
    {
        SCOPED_TRACE (text.substr (0, 60));
        EXPECT_EQ (verdict (text), reason);
        EXPECT_TRUE (isRefusal (reason));
    }
}

TEST (UntrustedXml, WhatJuceWouldReadOtherwiseIsNotXml)
{
    const std::pair<std::string, std::string> cases[] {
        { "", "not XML: no root element at byte 0" },
        { "not XML at all\n", "not XML: text outside the root element at byte 0" },
        { "<a>", "not XML: the root element never ends at byte 3" },
        { "<a><!-- </a>", "not XML: a comment that never ends at byte 3" },
        { "<a><![CDATA[</a>", "not XML: a CDATA section that never ends at byte 3" },
        { "<?xml version=\"1.0\"<a/>", "not XML: a processing instruction that never ends at byte 0" },
        { "</a>", "not XML: a close tag outside the root element at byte 0" },
        { "<a></a", "not XML: a close tag that never ends at byte 3" },
        { "< a/>", "not XML: a '<' that begins no tag at byte 1" },
        { "<a <!-- c --> />", "not XML: a character a tag cannot hold at byte 3" },
        { "<a b/>", "not XML: an attribute without a value at byte 4" },
        { "<a b=c/>", "not XML: an attribute value without quotes at byte 5" },
        { "<a b=\"c/>", "not XML: an attribute value that never ends at byte 9" },
        { "<a b", "not XML: an attribute without a value at byte 4" },
        { "<a", "not XML: a tag that never ends at byte 2" },
        { "<a b=\"&am", "not XML: a reference that never ends at byte 6" },
        { "<a>&", "not XML: a reference that never ends at byte 3" },
        { "<a>&#6", "not XML: a reference that never ends at byte 3" },
        { "<a>&#x4\"</a>", "not XML: a character reference JUCE's reader does not take at byte 3" },
        { "<a>&#1\"2;</a>", "not XML: a character reference JUCE's reader does not take at byte 3" },
        { "<a>&#;</a>", "not XML: a character reference JUCE's reader does not take at byte 3" },
        { "<a>&#0;</a>", "not XML: a character reference JUCE's reader does not take at byte 3" },
        { "<a>&#x110000;</a>", "not XML: a character reference JUCE's reader does not take at byte 3" },
        { "<a>&#x123456789;</a>", "not XML: a character reference JUCE's reader does not take at byte 3" },
        { std::string ("<a>\0</a>", 8), "not XML: a NUL byte at byte 3" },
        { "<a b=\"\xe0\"/>", "not XML: text that is not UTF-8" },
        { "<a>\xff</a>", "not XML: text that is not UTF-8" },
        { "<a>\xc0\xaf</a>", "not XML: text that is not UTF-8" },
        { "<a>\xed\xa0\x80</a>", "not XML: text that is not UTF-8" },
        { "<a>\xf4\x90\x80\x80</a>", "not XML: text that is not UTF-8" },
        { "<a>\xe2\x82</a>", "not XML: text that is not UTF-8" },
        { "\xef\xbb\xbf<a/>", "not XML: text outside the root element at byte 0" },
    };

    for (const auto& [text, reason] : cases)
    {
        SCOPED_TRACE (text.substr (0, 60));
        EXPECT_EQ (verdict (text), reason);
        EXPECT_FALSE (isRefusal (reason));
    }
}

TEST (UntrustedXml, JuceReadsWhatPassesAndNothingElse)
{
    const auto parsed = parseUntrustedXml ("<a x=\"&lt;b&gt;\"><b>&amp;</b><!-- <c/> --><c/></a>junk");
    ASSERT_TRUE (parsed) << parsed.reason();
    EXPECT_EQ ((*parsed)->toString (juce::XmlElement::TextFormat().withoutHeader().singleLine()),
               "<a x=\"&lt;b&gt;\"><b>&amp;</b><c/></a>");

    const auto deep = parseUntrustedXml (nested (50000));
    ASSERT_FALSE (deep);
    EXPECT_EQ (deep.reason(), "refused: elements nested deeper than 256 at byte 771");

    const auto bomb = parseUntrustedXml ("<!DOCTYPE a [<!ENTITY b \"c\">]><a>&b;</a>");
    ASSERT_FALSE (bomb);
    EXPECT_EQ (bomb.reason(), "refused: a document type declaration at byte 0");
}
