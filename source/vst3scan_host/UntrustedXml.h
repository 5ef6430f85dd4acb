// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "process/Expected.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string_view>

namespace vst3scan
{

/** How deep elements may nest in a document this program did not write: a scan report is three
    levels deep, a cache three, a plug-in list two.
*/
constexpr int maxXmlDepth = 256;

/** Looks once over the bytes of an XML document that came from elsewhere (a scanner's output, a
    cache or list file), before JUCE's XmlDocument is given them: JUCE 7's reader expands entities
    without bound, reads the file a document type declaration names, and recurses once per level of
    nesting. Refused: any document type or other declaration, any entity reference but the five
    predefined ones and character references, nesting deeper than maxXmlDepth, text that is not
    UTF-8, a NUL byte, and whatever JUCE's reader would read differently from this look (a comment
    or processing instruction inside a tag, an unquoted attribute value).

    Returns the length of the document, from the start to the end of its root element (what follows
    is never read), or why not: "refused: ..." for what no document this program reads holds (a
    declaration, an entity, nesting too deep), "not XML: ..." for the rest; both name the byte.
*/
Expected<size_t> screenXml (std::string_view text);

/** The root element of a document that came from elsewhere, screened first and then parsed by
    JUCE; or why it was refused or does not parse.
*/
Expected<std::unique_ptr<juce::XmlElement>> parseUntrustedXml (std::string_view text);

/** Whether a reason screenXml gave is a refusal, not merely text that is not XML. */
bool isRefusal (const std::string& reason);

} // namespace vst3scan
