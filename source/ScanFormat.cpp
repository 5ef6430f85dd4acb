#include "ScanFormat.h"

std::unique_ptr<juce::AudioPluginFormat> createScanFormat()
{
    return std::make_unique<juce::VST3PluginFormat>();
}
