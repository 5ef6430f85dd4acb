// SPDX-License-Identifier: GPL-3.0-or-later
#include "scanner/moduleinfo/ClassIds.h"
#include "scanner/moduleinfo/ModuleInfo.h"

#include <cstdlib>

/*  Any bytes: the reader must answer without crashing, overflowing the stack, hanging or reading
    out of bounds, and what it accepts must survive what the scan then does with it: the CID rules,
    joining sub-categories and writing the strings as XML attributes.
*/
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto info = parseModuleInfo (reinterpret_cast<const char*> (data), size);

    if (! info)
        return 0;

    juce::XmlElement report ("SCAN_RESULT");

    for (const auto& c : info->classes)
    {
        for (auto order : { CidByteOrder::plain, CidByteOrder::com })
            if (const auto tuid = tuidFromCid (c.cid, order))
                idsFromTuid (*tuid, order);

        auto* plugin = report.createNewChildElement ("PLUGIN");
        plugin->setAttribute ("name", c.name);
        plugin->setAttribute ("category", c.subCategories.joinIntoString ("|"));
        plugin->setAttribute ("manufacturer", info->factoryInfo.vendor);
        plugin->setAttribute ("version", c.version);
    }

    // A usable file stays usable with a line break after it, and a brace on a new line spoils it.
    std::string text (reinterpret_cast<const char*> (data), size);

    if (size < maxModuleInfoSize && ! parseModuleInfo ((text + "\n").data(), size + 1))
        std::abort();

    if (size + 1 < maxModuleInfoSize && parseModuleInfo ((text + "\n}").data(), size + 2))
        std::abort();

    if (report.toString().isEmpty())
        std::abort();

    return 0;
}
