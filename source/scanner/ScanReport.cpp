// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScanReport.h"

// Gathers the descriptions' XML elements under one SCAN_RESULT root, which an empty array still
// produces, without children.
juce::String createScanReport (const juce::OwnedArray<juce::PluginDescription>& descriptions)
{
    juce::XmlElement report ("SCAN_RESULT");

    for (const auto* description : descriptions)
        report.addChildElement (description->createXml().release());

    return report.toString();
}
