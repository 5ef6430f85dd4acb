#include "ScanFormat.h"
#include "WindowsBundle.h"

#if JUCE_LINUX
 #include "ModuleBinary.h"
#endif

namespace
{

// Where a bundle keeps its module-information file, in the order JUCE looks.
const char* const moduleInfoLocations[] { "Contents/Resources/moduleinfo.json", "Contents/moduleinfo.json" };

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
