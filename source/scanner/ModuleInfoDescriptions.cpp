// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModuleInfoDescriptions.h"
#include "Reasons.h"

// Byte for byte: juce::String's own comparison decodes, and would let other bytes pass.
static bool sameBytes (const juce::String& text, const char* literal)
{
    return std::strcmp (text.toRawUTF8(), literal) == 0;
}

void appendDescriptions (const ModuleInfo& info,
                         const juce::File& bundle,
                         CidByteOrder order,
                         juce::OwnedArray<juce::PluginDescription>& results)
{
    // Classes are taken in order and a skipped one leaves no trace in `results`, so a caller
    // learns that nothing matched by seeing that nothing was added.
    for (const auto& c : info.classes)
    {
        if (! sameBytes (c.category, "Audio Module Class"))
            continue;

        const auto tuid = tuidFromCid (c.cid, order);

        if (! tuid.has_value())
            continue;

        // The byte order must be the one the TUID was made with above, or the ids would not belong
        // to the same class.
        const auto ids = idsFromTuid (*tuid, order);
        auto description = std::make_unique<juce::PluginDescription>();

        description->name = c.name;
        description->descriptiveName = c.name;
        description->pluginFormatName = "VST3";
        // Sub-categories "Fx" and "Delay" become "Fx|Delay".
        description->category = c.subCategories.joinIntoString ("|");
        description->manufacturerName = info.factoryInfo.vendor;
        description->version = c.version;
        description->fileOrIdentifier = bundle.getFullPathName();
        description->lastFileModTime = bundle.getLastModificationTime();
        description->lastInfoUpdateTime = juce::Time::getCurrentTime();
        description->uniqueId = ids.uniqueId;
        description->deprecatedUid = ids.deprecatedUid;
        description->isInstrument = std::any_of (c.subCategories.begin(), c.subCategories.end(),
                                                 [] (const auto& s) { return sameBytes (s, "Instrument"); });
        // Nothing in the class entry read here gives channel counts, so they stay 0.
        description->numInputChannels = 0;
        description->numOutputChannels = 0;
        description->hasSharedContainer = false;
        description->hasARAExtension = false;

        // The array takes ownership; until then the unique_ptr frees the description if a step
        // throws.
        results.add (description.release());
    }
}

void noteModuleInfoPassedOver (const juce::File& bundle, const juce::File& file, const vst3scan::Expected<ModuleInfo>& info)
{
    if (! file.exists())
        return;

    const auto name = nameInBundle (bundle, file);

    if (! info)
    {
        // The reader names the file by its whole path; the reason names it within the bundle.
        const auto why = juce::String::fromUTF8 (info.reason().data(), (int) info.reason().size());
        // Keeps what follows the path and ": ", so the reader's reason must contain both:
        // fromFirstOccurrenceOf gives empty text when they are not found.
        noteReason (name + " passed over: " + why.fromFirstOccurrenceOf (file.getFullPathName() + ": ", false, false));
        return;
    }

    // This text is not checked against the classes: call it only when appendDescriptions added
    // nothing for this file.
    noteReason (name + " passed over: none of its " + juce::String (info->classes.size())
                + " classes is an \"Audio Module Class\" with a CID of 32 characters");
}
