#pragma once

#include "engine/BandChoices.h"
#include "engine/DynamicDetector.h"
#include "engine/SidechainChannels.h"
#include "engine/SvfSection.h"

#include <array>
#include <cstdint>

class EqBand;

namespace velto
{
/** Where a band's detector hears from: the band's own signal, or the side-chain (silence when
    it was asked for but is not there), each side-chain sample serving factor oversampled
    samples. */
struct DetectorSource
{
    SidechainChannels sidechain;
    int32_t position = 0;
    int32_t factor = 1;

    // At twice the rate (the usual case) a shift, not a division at every detector step.
    int32_t index (int32_t i) const noexcept
    {
        return factor == 2 ? (position + i) >> 1 : (position + i) / factor;
    }
    float leftAt (int32_t i) const noexcept { return sidechain.leftAt (index (i)); }
    float rightAt (int32_t i) const noexcept { return sidechain.rightAt (index (i)); }
};

/** The sections of a run of consecutive stereo, left and right bands, run over a stereo
    sub-block as a skewed pipeline: stage s holds one section per channel (two lanes) and
    works on sample t - s at step t, so every lane works at every step and the sections'
    dependency chains overlap instead of waiting on each other. A dynamic band adds a stage
    for its detection filters (which pass their input on; a side-chained band needs none but
    at the front of a run) and one for its gain filters; its detector runs between steps on
    the detection output. Detectors with a manual threshold step together on float lanes, a
    band in each; those that learn their threshold take the scalar path.

    Lane for lane the arithmetic is SvfSection::process, each output rounded to float, and the
    detector lanes repeat DynamicDetector's operations (its own logarithm included), so the
    result is bit-identical to running the bands one after another sample by sample.

    Runs with eight-, four- or two-double vectors, the widest the processor has (isAvailable() is
    false only without vectors); audio thread only; never allocates.
*/
class SectionPipeline
{
public:
    static constexpr int32_t maxStages = 4 * numBands;
    static constexpr int32_t lanesPerStage = 2;
    static constexpr int32_t maxLanes = lanesPerStage * maxStages;
    static constexpr int32_t maxSamples = 1024;
    // The detector lanes, padded to whole vectors of sixteen floats.
    static constexpr int32_t detectorLanes = (numBands + 15) / 16 * 16;

    /** True when the processor runs the vector kernel. */
    static bool isAvailable() noexcept;

    /** Starts a run of bands on the stereo sub-block (at most maxSamples long). */
    void begin (float* left, float* right, int32_t numSamples, const DetectorSource& source) noexcept;

    /** Adds the band's stages when it has a placement and chain the pipeline runs and there
        is room; returns false (nothing added) otherwise. Publishes an idle detector's values. */
    bool add (EqBand& band) noexcept;

    /** Runs the bands added since begin() or the last flush() over the sub-block in place. */
    void flush() noexcept;

    //==============================================================================
    // The lane arrays, read by the kernel.

    struct DynamicStage
    {
        DynamicDetector* detector;
        int32_t detectStage;
        int32_t channels;
        BandPlacement placement;
        bool external;
        // What the stage's lanes were last told, so that only a change is written.
        bool gainRuns;
        bool listens;
    };

    enum LaneKind : uint8_t
    {
        laneBell,
        laneLowShelf,
        laneHighShelf,
        laneLowPass,
        laneBandPass,
        laneHighPass
    };

    /** Takes the section's coefficients into the lane; the lane keeps its kind and state. */
    void setLaneCoefficients (int32_t lane, const SvfSection& section) noexcept;
    /** Whether the lane's state advances, and whether it hands on its input unchanged. */
    void setLaneRuns (int32_t lane, bool runs, bool bypass) noexcept;
    /** The dynamic bands' detectors between step t and the next, in parts: the detectors with
        a learned threshold and the detection inputs of the lanes (stepScalarDetectors); the
        side-chain's detection filters and the lanes (the kernel's); the events of count lanes
        from first on (a control step, idle values to publish, a gain or detection stage that
        starts or stops). */
    void stepScalarDetectors (int32_t t) noexcept;
    void handleDetectorEvents (int32_t first, int32_t count) noexcept;

    alignas (64) double g[maxLanes];
    alignas (64) double gk[maxLanes];
    alignas (64) double a1[maxLanes];
    alignas (64) double bandTerm[maxLanes];
    alignas (64) double gainTerm[maxLanes];
    alignas (64) double s1[maxLanes];
    alignas (64) double s2[maxLanes];
    alignas (64) uint64_t shelfMask[maxLanes];
    alignas (64) uint64_t lowShelfMask[maxLanes];
    alignas (64) uint64_t lowPassMask[maxLanes];
    alignas (64) uint64_t bandPassMask[maxLanes];
    alignas (64) uint64_t highPassMask[maxLanes];
    alignas (64) uint64_t runsMask[maxLanes];
    alignas (64) uint64_t bypassMask[maxLanes];
    // Each lane's output at this step, as the single-precision sample it hands on, then those of
    // the side-chain's detection filters, then theirs worked out ahead for each sample.
    static constexpr int32_t aheadTaps = maxLanes + 2 * numBands;
    alignas (64) float taps[aheadTaps + 2 * numBands * maxSamples];
    // What each lane works on at the next step: the output of the lane one stage below (two
    // lanes down), the sub-block's sample for the first stage; two more for the last stage's.
    alignas (64) double laneInputs[maxLanes + 2];
    alignas (64) double input[lanesPerStage * (maxSamples + 1)];
    alignas (64) double output[lanesPerStage * maxSamples];
    // The manual-threshold detectors of the dynamic stages, one float lane each (lane k for
    // dynamics[k]): their state through the run (written back at control steps and at the end),
    // their settings, and the events of this step.
    alignas (64) float envelope[detectorLanes]{};
    alignas (64) float gainDb[detectorLanes]{};
    alignas (64) int32_t countdown[detectorLanes]{};
    alignas (64) int32_t detectStageOf[detectorLanes]{};
    alignas (64) float attackCoef[detectorLanes]{};
    alignas (64) float releaseCoef[detectorLanes]{};
    alignas (64) float levelScale[detectorLanes]{};
    alignas (64) float belowKnee[detectorLanes]{};
    alignas (64) float aboveKnee[detectorLanes]{};
    alignas (64) float threshold[detectorLanes]{};
    alignas (64) float range[detectorLanes]{};
    alignas (64) uint32_t laneMask[detectorLanes]{};
    alignas (64) uint32_t internalMask[detectorLanes]{};
    alignas (64) uint32_t upwardMask[detectorLanes]{};
    alignas (64) uint32_t activeMask[detectorLanes]{};
    alignas (64) uint32_t stereoMask[detectorLanes]{};
    alignas (64) uint32_t gainRunsMask[detectorLanes]{};
    alignas (64) uint32_t listensMask[detectorLanes]{};
    alignas (64) uint32_t idleEvent[detectorLanes]{};
    alignas (64) uint32_t controlEvent[detectorLanes]{};
    alignas (64) uint32_t gainRunsEvent[detectorLanes]{};
    alignas (64) uint32_t listensEvent[detectorLanes]{};
    // The side-chained lanes whose detection outputs are worked out ahead.
    alignas (64) uint32_t aheadMask[detectorLanes]{};
    // The side-chain's detection filters of the lanes in externalLanes, two double lanes for
    // each (left, then right): the detection stage each hears at, which side-chain channel,
    // and whether it steps while its detector listens.
    alignas (64) double sideG[2 * numBands];
    alignas (64) double sideGk[2 * numBands];
    alignas (64) double sideA1[2 * numBands];
    alignas (64) double sideS1[2 * numBands];
    alignas (64) double sideS2[2 * numBands];
    alignas (64) uint64_t sideLowPass[2 * numBands];
    alignas (64) uint64_t sideHighPass[2 * numBands];
    alignas (64) int64_t sideStage[2 * numBands];
    alignas (64) int64_t sideChannel[2 * numBands];
    alignas (64) uint64_t sideListens[2 * numBands];
    alignas (64) uint64_t sideUsed[2 * numBands];
    // The side-chain at each sample of the sub-block, left and right.
    alignas (64) double sideSamples[2 * maxSamples];
    std::array<int32_t, numBands> sideLaneOf{};
    // Where in taps the manual-threshold detectors hear from: the left of a left and right pair
    // (a right band hears the right one).
    alignas (64) int32_t pairIndex[detectorLanes]{};
    alignas (64) uint32_t heardRightMask[detectorLanes]{};
    // Dynamics on the scalar path (learned threshold), and lanes that hear the side-chain.
    std::array<int32_t, numBands> scalarDynamics{};
    std::array<int32_t, numBands> externalLanes{};
    int32_t numScalarDynamics = 0;
    int32_t numExternalLanes = 0;
    std::array<SvfSection*, maxLanes> sections{};
    std::array<DynamicStage, numBands> dynamics{};
    int32_t vectorLanes = 0;
    int32_t numStages = 0;
    int32_t numDynamics = 0;
    bool anyShelf = false;
    bool anyPassKind = false;
    bool anyLowOrHighPass = false;
    bool anyBandPass = false;
    // A band pass whose output is heard, not only tapped.
    bool anyBandPassOutput = false;
    bool anyBoost = false;
    bool anyConditional = false;
    // Whether a manual-threshold detector lane is upward.
    bool anyUpward = false;
    // Whether the side-chain's detection filters run ahead of the pipeline, and the lanes in a
    // row of their outputs.
    bool sideAhead = false;
    int32_t sideStride = 0;

    float* left = nullptr;
    float* right = nullptr;
    int32_t numSamples = 0;
    DetectorSource source;

private:
    void startRun() noexcept;
    void setSideLane (int32_t lane, const SvfSection& section, int32_t stage, int32_t channel,
                      bool used) noexcept;
    void setGainLanes (int32_t detectLane, bool runs, bool redesigned) noexcept;
    void setDetectionLanes (int32_t detectLane, bool listens) noexcept;
    void addStage (SvfSection* leftSection, SvfSection* rightSection, bool conditional) noexcept;
    void setLane (int32_t lane, SvfSection* section, bool conditional) noexcept;
};
} // namespace velto
