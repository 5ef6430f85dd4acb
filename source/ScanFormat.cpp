#include "ScanFormat.h"
#include "WindowsBundle.h"

std::unique_ptr<juce::AudioPluginFormat> createScanFormat()
{
    return std::make_unique<WindowsBundleFormat>();
}
