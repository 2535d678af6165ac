#pragma once

#include "engine/EqBand.h"
#include "processor/ParameterIds.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>

/** The plug-in's whole signal path: 24 bands, the zero-latency and linear-phase paths, the
    character stage, automatic gain, bypass, audition, meters and the spectrum analyser. */
class EqualiserEngine
{
public:
    EqualiserEngine();
    ~EqualiserEngine();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* sidechain);
    void reset();

    void setEqMode (int32_t mode);
    void setLinearPhaseQuality (int32_t quality);
    int32_t getLinearPhaseLatency() const;
    bool isAuditionActive() const;

    std::array<EqBand, velto::numBands> bands;
    bool prepared = false;
    float inputGain[2] { 1.0f, 1.0f };
    float outputGain[2] { 1.0f, 1.0f };
    double sampleRate = 44100.0;
    int32_t eqMode = 0;
    std::atomic<int32_t> linearPhaseQuality { 0 };
    bool firRebuildPending = true;
    int32_t latencySamples = 0;
    std::array<std::atomic<float>, velto::numBands> bandReductionDb {};
    std::array<std::atomic<float>, 2> outputPeakDb { -100.0f, -100.0f };
    std::atomic<uint64_t> processedBlocks { 0 };
    int32_t characterMode = 0;
    std::atomic<int32_t> auditionBand { -1 };
    std::atomic<bool> globalBypass { false };
    bool autoGainEnabled = false;
    bool autoGainDirty = true;
    float autoGainLinear = 1.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqualiserEngine)
};
