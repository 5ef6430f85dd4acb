// SPDX-License-Identifier: GPL-3.0-or-later
// One plug-in source, configured four ways by INTEROP_VARIANT, so that the interoperability suite
// has JUCE-built VST3 modules of every kind a host tells apart: effect, instrument, MIDI effect, and
// a processor with several output buses and a side-chain input that starts inactive.

#include <juce_audio_processors/juce_audio_processors.h>

class InteropProcessor final : public juce::AudioProcessor
{
public:
    InteropProcessor() : AudioProcessor (busesForVariant()) {}

    const juce::String getName() const override { return JucePlugin_Name; }
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { buffer.clear(); }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return JucePlugin_WantsMidiInput; }
    bool producesMidi() const override { return JucePlugin_ProducesMidiOutput; }
    bool isMidiEffect() const override { return JucePlugin_IsMidiEffect; }

    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    static BusesProperties busesForVariant()
    {
        using Set = juce::AudioChannelSet;
        BusesProperties buses;

#if INTEROP_VARIANT == 1 // effect
        return buses.withInput ("Input", Set::stereo(), true)
            .withOutput ("Output", Set::stereo(), true);
#elif INTEROP_VARIANT == 2 // instrument
        return buses.withOutput ("Output", Set::stereo(), true);
#elif INTEROP_VARIANT == 3 // MIDI effect: no audio buses of its own
        return buses;
#elif INTEROP_VARIANT == 4 // several buses, side-chain and last output inactive by default
        return buses.withInput ("Input", Set::stereo(), true)
            .withInput ("Sidechain", Set::stereo(), false)
            .withOutput ("Main", Set::stereo(), true)
            .withOutput ("Aux", Set::createLCR(), true)
            .withOutput ("Spare", Set::mono(), false);
#else
 #error "INTEROP_VARIANT must be 1 to 4"
#endif
    }
};

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new InteropProcessor();
}
