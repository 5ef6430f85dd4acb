// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "process/Expected.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string_view>
#include <vector>

namespace vst3scan
{

/** How deep elements may nest in a document this program did not write (the root is at depth 1):
    a scan report is three levels deep, a cache three, a plug-in list two.
*/
constexpr int maxXmlDepth = 256;

/** One attribute of a start tag: its name as written, its value decoded (references replaced, each
    tab, line end or CR LF a space, as XML says).
*/
struct XmlAttribute
{
    std::string_view name;
    std::string_view value;
};

/** What readXml finds in a document, in the order of the document. Every view is valid only during
    the call. A call that returns a Failure stops the reading: readXml returns that reason with
    " at byte N" added, N being where the tag or text begins. The default of each call does nothing,
    so an XmlHandler itself only checks a document.
*/
class XmlHandler
{
public:
    virtual ~XmlHandler() = default;

    /** A start tag, or an empty-element tag (endElement follows it at once): the attributes in the
        order of the document, each name once. The root is at depth 1.
    */
    virtual Expected<> startElement (std::string_view name, const std::vector<XmlAttribute>& attributes, int depth);

    virtual Expected<> endElement (std::string_view name, int depth);

    /** The character data between two tags, decoded (references replaced, line ends LF), with the
        comments in it left out; never white space alone, which is dropped. The depth is that of the
        element holding it.
    */
    virtual Expected<> text (std::string_view decoded, int depth);
};

/** Reads an XML document that came from elsewhere (a scanner's output, a cache or list file) in one
    pass over its bytes, without recursion, in memory proportional to its length and time too (but
    for a tag of more than 16 attributes, sorted by name to find one named twice: n log n), and
    tells the handler what it holds. Nothing is looked up, loaded or expanded.

    Taken: a UTF-8 byte order mark and an XML declaration (version 1.x, encoding UTF-8 if named)
    only at the very start; comments, white space; elements and attributes with ASCII names;
    attribute values in double or single quotes; the five predefined entities and character
    references. A character reference may name any Unicode scalar value but 0: JUCE's writer
    writes a control character as one (&#1;), which XML 1.0 does not allow. Everything else XML
    says, it checks: UTF-8 text of XML's characters, names that match, no attribute twice.

    Returns the length of the document, from the start to the end of its root element (what
    follows is not read), or why not: "refused: ..." (and the failure's refused set) for what XML allows and no document this
    program reads holds (a document type or other declaration, a CDATA section, a processing
    instruction, an entity reference other than the five, a character reference to 0, a surrogate
    or past U+10FFFF, nesting deeper than maxXmlDepth, a name outside ASCII, an encoding other than
    UTF-8), "not XML: ..." for the rest; both end " at byte N".
*/
Expected<size_t> readXml (std::string_view text, XmlHandler& handler);

/** readXml, also counting its steps (bytes looked at, characters of names compared), for tests
    that bound them by the length of the text.
*/
Expected<size_t> readXml (std::string_view text, XmlHandler& handler, size_t& steps);

/** The root element of a document that came from elsewhere, as readXml reads it: elements,
    attributes in the order of the document, and text elements; or why not. JUCE's XmlElement
    inserts each new name into one sorted pool shared by the process, and walks an element's
    attributes to add one, so a document with more than maxXmlNames different names, or an element
    with more than maxXmlAttributes attributes, is refused.
*/
Expected<std::unique_ptr<juce::XmlElement>> parseUntrustedXml (std::string_view text);

constexpr int maxXmlNames = 1024;
constexpr int maxXmlAttributes = 128;

} // namespace vst3scan
