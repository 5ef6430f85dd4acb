// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScanFormat.h"
#include "Reasons.h"
#include "Vst3BundleFormat.h"
#include "WatchedLoad.h"
#include "common/BundleFiles.h"

#if JUCE_LINUX
 #include "ModuleBinary.h"
#endif

#if JUCE_MAJOR_VERSION < 8
 #include "ModuleInfoDescriptions.h"
 #include "scanner/moduleinfo/ModuleInfo.h"
#endif

namespace
{

#if JUCE_MAJOR_VERSION < 8
// JUCE 8 describes a bundle from a usable module-information file without loading its code; this
// does the same for the JUCE releases before it.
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
#endif

#if JUCE_LINUX
// A module that would make the loader fault is treated like one that fails to load. JUCE 8 reads a
// module-information file before it loads anything, so a bundle that has one goes to JUCE as it is.
bool mayHandToLoader (const juce::File& bundle)
{
 #if JUCE_MAJOR_VERSION >= 8
    for (const auto& file : moduleInfoFiles (bundle))
        if (file.existsAsFile())
            return true;
 #endif

    const auto loadable = checkLoadable (bundle, moduleBinaries (bundle).getFirst());

    if (! loadable)
        noteReason (loadable.reason());

    return (bool) loadable;
}
#endif

class ScanFormat final : public Vst3BundleFormat
{
public:
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& path) override
    {
        if (! fileMightContainThisPluginType (path))
            return;

        const juce::File bundle (path);

#if JUCE_MAJOR_VERSION < 8
        if (describeFromModuleInfo (bundle, results))
            return;
#endif

#if JUCE_LINUX
        if (! mayHandToLoader (bundle))
            return;
#endif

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
