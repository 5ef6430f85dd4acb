#include "ScanFormat.h"
#include "WindowsBundle.h"

#if JUCE_LINUX
 #include "ModuleBinary.h"
#endif

#if JUCE_MAJOR_VERSION < 8
 #include "ModuleInfo.h"
#endif

namespace
{

// Where a bundle keeps its module-information file, in the order JUCE looks.
const char* const moduleInfoLocations[] { "Contents/Resources/moduleinfo.json", "Contents/moduleinfo.json" };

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

    for (const auto* location : moduleInfoLocations)
    {
        if (const auto info = readModuleInfo (bundle.getChildFile (location)))
        {
            const auto before = results.size();
            appendDescriptions (*info, bundle, byteOrder, results);

            if (results.size() > before)
                return true;
        }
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
    for (const auto* location : moduleInfoLocations)
        if (bundle.getChildFile (location).existsAsFile())
            return true;
   #endif

    return isLoadableBinary (getBundleBinary (bundle));
}
#endif

class ScanFormat final : public WindowsBundleFormat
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

        WindowsBundleFormat::findAllTypesForFile (results, path);
    }
};

} // namespace

std::unique_ptr<juce::AudioPluginFormat> createScanFormat()
{
    return std::make_unique<ScanFormat>();
}
