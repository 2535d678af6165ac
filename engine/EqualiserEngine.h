#pragma once

#include "engine/AuditionFilter.h"
#include "engine/BandChoices.h"
#include "engine/EqBand.h"
#include "engine/FirBandTarget.h"
#include "engine/PagePrefetcher.h"
#include "engine/SectionPipeline.h"
#include "engine/SpectrumAnalyser.h"
#include "engine/ZeroedArray.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace velto
{
class SingleRateLinearPhaseEngine;
class MultirateLinearPhaseEngine;
} // namespace velto

/** The plug-in's whole signal path: 24 bands, the zero-latency and linear-phase paths, the
    character stage, automatic gain, bypass, audition, meters and the spectrum analyser.

    The processor writes the band settings and the per-block inputs on the audio thread
    before each process() call; the editor reads the published atomics and writes
    auditionBand by exchange.
*/
class EqualiserEngine
{
public:
    EqualiserEngine();
    ~EqualiserEngine();

    /** Sizes every buffer, rebuilds the oversampler and the linear-phase engines and clears
        all audio history. Never concurrent with process(). */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** One block in place; the side-chain is at the host rate and may be null. */
    void process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* sidechain) noexcept;

    /** Clears the audio history between activations; the designs stay. */
    void reset();

    /** 1 selects linear phase, anything else zero latency. */
    void setEqMode (int32_t mode) noexcept;
    void setLinearPhaseQuality (int32_t quality) noexcept;

    /** The latency of the linear-phase path at the current quality, whatever the mode.
        Also called from the message thread. */
    int32_t getLinearPhaseLatency() const noexcept;

    /** Makes the buffers that the chosen mode and quality are about to write for the first
        time resident, on a thread of the engine's own, so that the audio thread does not take
        their page faults. For the message thread, after each mode or quality change (the
        audio thread must not wake a thread); returns at once. */
    void prefetchCurrentMode();

    /** True while a band is auditioned or soloed; also called from the message thread. */
    bool isAuditionActive() const noexcept;

    /** Replaces every NaN or infinite sample of the first channels by 0; true when there was
        one. The engine runs it on each block after the input gains. */
    static bool silenceNonFinite (juce::AudioBuffer<float>& buffer, int channels, int numSamples) noexcept;

    //==============================================================================
    // Zero-latency path

    void processZeroLatency (juce::AudioBuffer<float>& buffer,
                             const juce::AudioBuffer<float>* sidechain) noexcept;
    void processBandsOversampled (juce::dsp::AudioBlock<float> block,
                                  const juce::AudioBuffer<float>* sidechain, int32_t position,
                                  int32_t factor) noexcept;

    /** Adds the chosen character's harmonics in place; runs on either path. */
    void processCharacter (juce::dsp::AudioBlock<float> block) noexcept;

    /** The make-up gain in dB, within -18 to +18, from the bands' static designs. */
    float computeAutoGainDb() const noexcept;

    /** Replaces the block by the band-passed dry signal of the auditioned or soloed bands. */
    void processAudition (juce::AudioBuffer<float>& buffer, double fs) noexcept;

    //==============================================================================
    // Linear-phase path (defined in EqualiserEngineLinearPhase.cpp)

    void processLinearPhase (juce::AudioBuffer<float>& buffer,
                             const juce::AudioBuffer<float>* sidechain) noexcept;
    void processSingleRateLinearPhase (juce::AudioBuffer<float>& buffer,
                                       const juce::AudioBuffer<float>* sidechain) noexcept;
    bool runLinearPhaseDetectors (juce::AudioBuffer<float>& chunk, const juce::AudioBuffer<float>* sidechain,
                                  int32_t startSample) noexcept;

    /** Makes and builds the single-rate and multirate engines for the given juce::dsp::ProcessSpec. */
    void prepareLinearPhase (const juce::dsp::ProcessSpec& spec);
    void resetSingleRateEngine() noexcept;

    /** Makes the next share of the buffers quality's path writes resident, in the order it
        first writes them; true while more remains. On the prefetching thread. */
    bool populateLinearPhase (int32_t quality, int32_t step) const noexcept;
    void resetMultirateEngine (int32_t quality) noexcept;

    /** Band k's reduction as the FIR engine of the current quality publishes it. */
    float getLinearPhaseBandReduction (int32_t band) const noexcept;

    /** Deletes the linear-phase engines where their classes are complete. */
    struct LinearPhaseEngineDeleter
    {
        void operator() (velto::SingleRateLinearPhaseEngine* engine) const noexcept;
        void operator() (velto::MultirateLinearPhaseEngine* engine) const noexcept;
    };

    //==============================================================================
    std::array<EqBand, velto::numBands> bands;
    std::array<std::array<AuditionFilter, velto::numBands>, 2> auditionFilters;
    bool prepared = false;
    float inputGain[2]{1.0f, 1.0f};
    float outputGain[2]{1.0f, 1.0f};
    double sampleRate = 44100.0;
    int32_t eqMode = 0;
    // eqMode for the message thread.
    std::atomic<int32_t> chosenEqMode{0};
    std::unique_ptr<velto::SingleRateLinearPhaseEngine, LinearPhaseEngineDeleter> singleRateEngine;
    // By quality; quality 0 runs on the single-rate engine and has none.
    std::array<std::unique_ptr<velto::MultirateLinearPhaseEngine, LinearPhaseEngineDeleter>, 3>
        multirateEngines;
    std::atomic<int32_t> linearPhaseQuality{0};
    bool firRebuildPending = true;
    int32_t latencySamples = 0;
    std::array<std::atomic<float>, velto::numBands> bandReductionDb{};
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    int32_t oversamplerLatency = 0;
    int32_t firHoldoff = 0;
    int32_t firChunkPhase = 0;
    int32_t subBlockPhase = 0;
    // The zero-latency bands on vector lanes where the processor has them; false runs the
    // scalar path, which gives the same bits.
    bool useVectorBands = velto::SectionPipeline::isAvailable();
    std::unique_ptr<velto::SectionPipeline> sectionPipeline = std::make_unique<velto::SectionPipeline>();
    std::array<velto::FirBandTarget, velto::numBands> firTargets;
    std::array<std::atomic<float>, 2> outputPeakDb{-100.0f, -100.0f};
    std::atomic<uint64_t> processedBlocks{0};
    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> auditionBuffer;
    // A view of dryDelayStorage, long enough for the longest delay at the prepared rate; the
    // ring in use is only as long as the current delay, so a short one keeps few pages resident.
    juce::AudioBuffer<float> dryDelay;
    velto::ZeroedArray<float> dryDelayStorage;
    int32_t dryDelayLength = 0;
    int32_t dryDelayWritePos = 0;
    // Samples written into dryDelay since it was last emptied (at most its length); slots not
    // written since then read as silence, so emptying it on the audio thread touches no memory.
    int32_t dryDelayFilled = 0;
    velto::SpectrumAnalyser analyser;
    int32_t characterMode = 0;
    std::atomic<int32_t> auditionBand{-1};
    juce::SmoothedValue<float> tubeMix;
    juce::SmoothedValue<float> discreteMix;
    float tubeHarmonicPrev[2]{};
    float discreteHarmonicPrev[2]{};
    float tubeBlocked[2]{};
    float discreteBlocked[2]{};
    std::atomic<bool> globalBypass{false};
    bool autoGainEnabled = false;
    juce::SmoothedValue<float> bypassMix;
    juce::SmoothedValue<float> autoGainSmoothed;
    bool autoGainDirty = true;
    float autoGainLinear = 1.0f;

    // Last, so that it stops before what it populates goes.
    velto::PagePrefetcher linearPhasePages{[this] (int32_t quality, int32_t step)
                                           { return populateLinearPhase (quality, step); }};

private:
    void processPrepared (juce::AudioBuffer<float>& buffer,
                          const juce::AudioBuffer<float>* sidechain) noexcept;
    void delayDryCopy (int32_t numChannels, int32_t numSamples, int32_t delay) noexcept;
    void retimeDetectors (double rate) noexcept;
    void publishMeters (const juce::AudioBuffer<float>& buffer) noexcept;
    void publishReductions (bool silent) noexcept;

    int32_t preparedBlockSize = 0;
    int32_t preparedChannels = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqualiserEngine)
};
