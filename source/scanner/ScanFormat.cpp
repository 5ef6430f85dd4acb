// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScanFormat.h"
#include "ModuleInfoDescriptions.h"
#include "ModuleLoad.h"
#include "Reasons.h"
#include "Vst3BundleFormat.h"
#include "WatchedLoad.h"
#include "common/BundleFiles.h"
#include "scanner/moduleinfo/ModuleInfo.h"

#if JUCE_LINUX
 #include "ModuleBinary.h"
#endif

namespace
{

// Described by the scanner's own reader on every JUCE, so that its bounds (size, depth, regular
// files only) hold whichever JUCE it is built with; JUCE 8 would otherwise read the file itself.
bool describeFromModuleInfo (const juce::File& bundle, juce::OwnedArray<juce::PluginDescription>& results)
{
#if JUCE_WINDOWS
    constexpr auto byteOrder = CidByteOrder::com;
#else
    constexpr auto byteOrder = CidByteOrder::plain;
#endif

    for (const auto& file : moduleInfoFiles (bundle))
    {
        const auto info = readModuleInfo (file);

        if (info)
        {
            const auto before = results.size();
            appendDescriptions (*info, bundle, byteOrder, results);

            if (results.size() > before)
                return true;
        }

        noteModuleInfoPassedOver (bundle, file, info);
    }

    return false;
}

// A module that would make the loader fault is treated like one that fails to load.
bool mayHandToLoader (const juce::File& bundle)
{
#if JUCE_MAJOR_VERSION >= 8
    // JUCE 8 reads every module-information file there is itself before it loads the binary, whole
    // and recursing once per level of nesting: not one past the reader's bounds.
    for (const auto& file : moduleInfoFiles (bundle))
        if (file.existsAsFile() && ! isWithinModuleInfoBounds (file))
            return false;
#endif

#if JUCE_LINUX
    const auto loadable = checkLoadable (bundle, moduleBinaries (bundle).getFirst());

    if (! loadable)
        noteReason (loadable.reason());

    return (bool) loadable;
#else
    return true;
#endif
}

class ScanFormat final : public Vst3BundleFormat
{
public:
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& path) override
    {
        if (! fileMightContainThisPluginType (path))
            return;

        const juce::File bundle (path);

        if (describeFromModuleInfo (bundle, results) || ! mayHandToLoader (bundle))
            return;

        beforeModuleLoad();

#if JUCE_LINUX
        const auto binary = moduleBinaries (bundle).getFirst();
        scanWatched (binary, nameInBundle (bundle, binary), [&, before = results.size()] {
            Vst3BundleFormat::findAllTypesForFile (results, path);
            return results.size() > before;
        });
#else
        Vst3BundleFormat::findAllTypesForFile (results, path);
#endif
    }
};

} // namespace

std::unique_ptr<juce::AudioPluginFormat> createScanFormat()
{
    return std::make_unique<ScanFormat>();
}
