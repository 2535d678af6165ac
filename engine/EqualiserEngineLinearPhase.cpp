/*
 * Runs the linear-phase path: each block is cut into chunks along a 64-sample grid, the detectors
 * step over each chunk, and an FIR engine filters it. When a detector has left the gain in the
 * current design, or a rebuild is pending for another reason, a grid point copies the band
 * settings into firTargets and starts a new design, which reads them back through
 * firTargetResponseCallback. Quality 0 uses the single-rate engine, higher ones a multirate
 * engine; small overloads hide the difference from the shared templates. Until prepareLinearPhase
 * has built the engines, the audio passes unchanged.
 */
#include "engine/EqualiserEngine.h"
#include "engine/LinearPhaseResponse.h"
#include "engine/MultirateLatency.h"
#include "engine/MultirateLinearPhaseEngine.h"
#include "engine/SidechainChannels.h"
#include "engine/SingleRateLinearPhaseEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
constexpr int32_t gridSize = 64;

// A design restarts only when a detector moved further than this from its baked gain.
constexpr float detectorMoveDb = 0.001f;

bool runsDetectorInLinearPhase (const EqBand& band) noexcept
{
    return band.present.load (relaxed) && band.enabled.load (relaxed) && band.type < BandType::lowCut &&
           (band.dynamicActive || std::abs (band.detector.gainDb) >= 1.0e-4f);
}

void bakeGain (velto::SingleRateLinearPhaseEngine& fir, int32_t band, float gainDb) noexcept
{
    fir.setDynamicGain (band, gainDb);
}

void bakeGain (velto::MultirateLinearPhaseEngine& fir, int32_t band, float gainDb) noexcept
{
    fir.setBakedReduction (band, gainDb);
}

// The EqualiserEngine itself is the callback's user data, so it has to outlive the job, and
// firTargets must not change while the job reads them.
void startDesign (EqualiserEngine& engine, velto::SingleRateLinearPhaseEngine& fir) noexcept
{
    fir.beginRedesign (&velto::firTargetResponseCallback, &engine, engine.sampleRate);
}

void startDesign (EqualiserEngine& engine, velto::MultirateLinearPhaseEngine& fir) noexcept
{
    fir.beginRedesign (&velto::firTargetResponseCallback, &engine);
}

void processChunk (velto::SingleRateLinearPhaseEngine& fir, juce::AudioBuffer<float>& chunk,
                   bool onGrid) noexcept
{
    fir.process (chunk, onGrid ? gridSize : 0);
}

void processChunk (velto::MultirateLinearPhaseEngine& fir, juce::AudioBuffer<float>& chunk,
                   bool onGrid) noexcept
{
    fir.process (chunk, onGrid);
}

// Null makes runChunkLoop feed the detectors straight from the chunk; the multirate engine
// supplies a delay instead, and the detectors then read its outputs.
velto::DetectorInputDelay* detectorDelayOf (velto::SingleRateLinearPhaseEngine&) noexcept
{
    return nullptr;
}

velto::DetectorInputDelay* detectorDelayOf (velto::MultirateLinearPhaseEngine& fir) noexcept
{
    return &fir.getDetectorInputDelay();
}

// Turns every band into its design entry, bakes the dynamic gains and starts a job.
template <typename FirEngine>
void rebuildTargetsAndStart (EqualiserEngine& engine, FirEngine& fir, bool mono) noexcept
{
    for (size_t k = 0; k < engine.bands.size(); ++k)
    {
        auto& band = engine.bands[k];
        auto& target = engine.firTargets[k];

        band.updateResponseModel();
        target.active = band.present.load (relaxed) && band.enabled.load (relaxed);
        target.type = static_cast<int32_t> (band.type);
        // A mono chunk has no left, right, mid or side to tell apart, so each band acts on it in
        // full.
        target.placement =
            mono ? static_cast<int32_t> (BandPlacement::stereo) : static_cast<int32_t> (band.placement);
        target.freq = band.freq;
        target.q = band.q;
        // The detector's gain is stored with its sign turned: a detector at 3 dB gives a target of
        // -3 dB. runLinearPhaseDetectors later compares against this value, so it has to be the
        // same one that is baked below.
        target.gainDb = target.active && band.type < BandType::lowCut && band.dynamicActive
                            ? -band.detector.gainDb
                            : 0.0f;

        auto kind = FilterKind::bell;
        auto factor = 0.70710677f;

        switch (band.type)
        {
        case BandType::lowShelf:
            kind = FilterKind::lowShelf;
            break;
        case BandType::highShelf:
            kind = FilterKind::highShelf;
            break;
        case BandType::bell:
            factor = 1.0f;
            break;
        case BandType::lowCut:
        case BandType::highCut:
        default:
            break;
        }

        // The prototype carries only the dynamic gain; the band's response model, refreshed above,
        // carries the rest, and evaluateTargetResponse multiplies the two. Cuts have no dynamic
        // gain and get a bell at 0 dB.
        target.prototype.set (kind, target.freq, static_cast<double> (factor * target.q), target.gainDb);
        bakeGain (fir, static_cast<int32_t> (k), target.gainDb);
    }

    startDesign (engine, fir);
    engine.firRebuildPending = false;
    // Spaces the designs about 25 ms apart: at 48 kHz the holdoff is 1200 samples, and as it falls
    // by 64 per grid point it reaches 0 at the 19th.
    engine.firHoldoff = std::max (1, static_cast<int32_t> (0.025 * engine.sampleRate));
}

// Cuts the block into chunks that end on the running 64-sample grid, steps the detectors,
// starts designs on grid points and filters each chunk.
template <typename FirEngine>
void runChunkLoop (EqualiserEngine& engine, FirEngine& fir, juce::AudioBuffer<float>& buffer,
                   const juce::AudioBuffer<float>* sidechain) noexcept
{
    const auto n = buffer.getNumSamples();
    const auto channels = std::min (buffer.getNumChannels(), 2);

    if (n <= 0 || channels <= 0)
        return;

    auto* detectorDelay = detectorDelayOf (fir);

    for (int32_t position = 0; position < n;)
    {
        // The phase carries over between blocks, so the grid does not depend on the host's block
        // size: from a phase of 40, a block of 100 samples is cut into 24, 64 and 12, and 12 is
        // left as the next phase.
        const auto length = std::min (n - position, gridSize - engine.firChunkPhase);
        // Refers to the buffer's samples without copying them, so the engine filters in place.
        juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), channels, position, length);

        bool moved = false;

        if (detectorDelay != nullptr)
        {
            detectorDelay->process (chunk, sidechain, position);
            auto delayedMain = detectorDelay->getMain();
            const auto delayedSidechain = detectorDelay->getSidechain();
            // The delayed views begin at this chunk, hence a start of 0 instead of position.
            moved = engine.runLinearPhaseDetectors (delayedMain, &delayedSidechain, 0);
        }
        else
        {
            moved = engine.runLinearPhaseDetectors (chunk, sidechain, position);
        }

        if (moved)
            engine.firRebuildPending = true;

        engine.firChunkPhase += length;
        const auto onGrid = engine.firChunkPhase >= gridSize;

        if (onGrid)
        {
            engine.firChunkPhase = 0;
            engine.firHoldoff = std::max (0, engine.firHoldoff - gridSize);

            // A request that comes while a design runs or the holdoff lasts stays pending, so
            // later moves merge into the next design, which takes the settings of that moment. The
            // busy test also keeps firTargets still under a running job.
            if (engine.firRebuildPending && !fir.isBusy() && engine.firHoldoff == 0)
                rebuildTargetsAndStart (engine, fir, channels == 1);
        }

        processChunk (fir, chunk, onGrid);
        position += length;
    }
}

// The multirate engine's latency is this formula by construction; computing it avoids
// reaching into an engine that prepare() may be replacing while the host asks.
int32_t linearPhaseLatency (double sampleRate, int32_t quality) noexcept
{
    return quality == 0 ? velto::SingleRateLinearPhaseEngine::latency
                        : velto::multirateLatency (sampleRate, quality);
}
} // namespace

namespace velto
{
// Writes the 2x2 gain matrix of all active targets at one frequency, starting from the identity.
// Apart from the test for zero, the sample rate plays no part: the response depends on the
// frequency in Hz alone.
void evaluateTargetResponse (const EqualiserEngine& engine, float freqHz, double sampleRate,
                             float* gains) noexcept
{
    gains[0] = 1.0f;
    gains[1] = 0.0f;
    gains[2] = 0.0f;
    gains[3] = 1.0f;

    if (sampleRate <= 0.0)
        return;

    const auto s = static_cast<double> (freqHz) * static_cast<double> (freqHz);

    // A stereo band scales the whole matrix, which commutes with every other band: those
    // are gathered into one factor, and only the others are multiplied in band order.
    double stereoPower = 1.0;

    for (size_t k = 0; k < engine.firTargets.size(); ++k)
    {
        const auto& target = engine.firTargets[k];

        if (!target.active)
            continue;

        // The band's own response times its dynamic part, both as power. Powers multiply, so the
        // stereo bands need a single square root at the end: two of them with p = 4 give 16 and a
        // gain of 4.
        const auto p = engine.bands[k].responseMagnitudeSquared (s) * target.prototype.magnitudeSquared (s);

        if (target.placement == static_cast<int32_t> (BandPlacement::left) ||
            target.placement == static_cast<int32_t> (BandPlacement::right) ||
            target.placement == static_cast<int32_t> (BandPlacement::mid) ||
            target.placement == static_cast<int32_t> (BandPlacement::side))
            applyPlacementGain (gains, target.placement, static_cast<float> (std::sqrt (p)));
        else
            stereoPower *= p;
    }

    if (stereoPower != 1.0)
    {
        const auto g = static_cast<float> (std::sqrt (stereoPower));

        for (int i = 0; i < 4; ++i)
            gains[i] *= g;
    }
}

void firTargetResponseCallback (float freqHz, double sampleRate, float* gains, void* userData)
{
    evaluateTargetResponse (*static_cast<const EqualiserEngine*> (userData), freqHz, sampleRate, gains);
}
} // namespace velto

void EqualiserEngine::LinearPhaseEngineDeleter::operator() (
    velto::SingleRateLinearPhaseEngine* engine) const noexcept
{
    std::default_delete<velto::SingleRateLinearPhaseEngine>() (engine);
}

void EqualiserEngine::LinearPhaseEngineDeleter::operator() (
    velto::MultirateLinearPhaseEngine* engine) const noexcept
{
    std::default_delete<velto::MultirateLinearPhaseEngine>() (engine);
}

EqualiserEngine::~EqualiserEngine() = default;

void EqualiserEngine::prepareLinearPhase (const juce::dsp::ProcessSpec& spec)
{
    // The old engines go first: at high rates the multirate delay lines are large.
    singleRateEngine.reset();
    // release() hands the object over because make_unique returns a pointer with the default
    // deleter, which does not convert to this member's type.
    singleRateEngine.reset (std::make_unique<velto::SingleRateLinearPhaseEngine>().release());
    singleRateEngine->prepare (spec);
    singleRateEngine->redesignAll (spec.sampleRate);

    // Quality 0 runs on the single-rate engine: no multirate engine is built for it.
    multirateEngines[0].reset();

    for (size_t q = 1; q < multirateEngines.size(); ++q)
    {
        multirateEngines[q].reset();
        multirateEngines[q].reset (std::make_unique<velto::MultirateLinearPhaseEngine>().release());
        multirateEngines[q]->build (spec.sampleRate, static_cast<int32_t> (q));
    }
}

// To be called with step 0, 1, 2 and so on until it returns false. The single-rate engine is
// populated whole at step 0, the multirate one step by step.
bool EqualiserEngine::populateLinearPhase (int32_t quality, int32_t step) const noexcept
{
    if (quality == 0 && singleRateEngine != nullptr && step == 0)
        singleRateEngine->populate();

    const velto::MultirateLinearPhaseEngine* fir = nullptr;

    if (quality > 0 && quality < static_cast<int32_t> (multirateEngines.size()))
        fir = multirateEngines[static_cast<size_t> (quality)].get();

    // The part of each channel's dry ring the latency uses.
    const auto capacity = static_cast<size_t> (dryDelay.getNumSamples());
    const auto channels = static_cast<size_t> (dryDelay.getNumChannels());
    const auto latency = static_cast<size_t> (linearPhaseLatency (sampleRate, quality));
    const auto ring = std::min (capacity, latency + 1);

    // The write heads of all the lines cross them in the latency: each step takes the next
    // share of every one, a quarter of a megabyte in all, which keeps well ahead of the heads.
    constexpr size_t bytesPerStep = 256 * 1024;
    const auto lineBytes = (fir != nullptr ? fir->getLineBytes() : 0) + channels * ring * sizeof (float);
    // With 1 MB of lines there are 4 shares; for a ring of 8192 slots, step 1 then covers slots
    // 2048 to 4095 of each channel. The same integer division gives one share's end and the next
    // one's start, so no slot is left out between them.
    const auto shares = std::max<size_t> (1, lineBytes / bytesPerStep);
    const auto share = static_cast<size_t> (step);
    // Asked on each step, even past the last share, since the engine may need more steps of its
    // own than the lines do.
    const auto more = fir != nullptr && fir->populate (step);

    if (share < shares)
    {
        if (fir != nullptr)
            fir->populateLines (share, share + 1, shares);

        for (size_t ch = 0; ch < channels; ++ch)
            dryDelayStorage.populate (ch * capacity + ring * share / shares,
                                      ch * capacity + ring * (share + 1) / shares);
    }

    return more || share + 1 < shares;
}

void EqualiserEngine::resetSingleRateEngine() noexcept
{
    if (singleRateEngine != nullptr)
        singleRateEngine->reset();
}

void EqualiserEngine::resetMultirateEngine (int32_t quality) noexcept
{
    if (quality < 0 || quality >= static_cast<int32_t> (multirateEngines.size()))
        return;

    if (multirateEngines[static_cast<size_t> (quality)] != nullptr)
        multirateEngines[static_cast<size_t> (quality)]->reset();

    // Quality 0's audio runs through the single-rate engine: whoever clears quality 0's
    // state (a reset between activations too) clears it, so no stale audio plays on resume.
    if (quality == 0)
        resetSingleRateEngine();
}

int32_t EqualiserEngine::getLinearPhaseLatency() const noexcept
{
    return linearPhaseLatency (sampleRate, linearPhaseQuality.load (relaxed));
}

// Reads 0 when the engine is not built. Above 0 the quality indexes multirateEngines directly, so
// it has to stay within the array.
float EqualiserEngine::getLinearPhaseBandReduction (int32_t band) const noexcept
{
    const auto quality = linearPhaseQuality.load (relaxed);

    if (quality == 0)
        return singleRateEngine != nullptr ? singleRateEngine->getBandReduction (band) : 0.0f;

    const auto& fir = multirateEngines[static_cast<size_t> (quality)];
    return fir != nullptr ? fir->getBandReduction (band) : 0.0f;
}

void EqualiserEngine::processLinearPhase (juce::AudioBuffer<float>& buffer,
                                          const juce::AudioBuffer<float>* sidechain) noexcept
{
    const auto quality = linearPhaseQuality.load (relaxed);

    if (quality == 0)
    {
        processSingleRateLinearPhase (buffer, sidechain);
        return;
    }

    if (auto& fir = multirateEngines[static_cast<size_t> (quality)]; fir != nullptr)
        runChunkLoop (*this, *fir, buffer, sidechain);
}

void EqualiserEngine::processSingleRateLinearPhase (juce::AudioBuffer<float>& buffer,
                                                    const juce::AudioBuffer<float>* sidechain) noexcept
{
    if (singleRateEngine != nullptr)
        runChunkLoop (*this, *singleRateEngine, buffer, sidechain);
}

// Steps the running detectors over the chunk, sample by sample, and reports whether a gain has
// left its baked value. The chunk is read from its own start; startSample offsets the side-chain
// only.
bool EqualiserEngine::runLinearPhaseDetectors (juce::AudioBuffer<float>& chunk,
                                               const juce::AudioBuffer<float>* sidechain,
                                               int32_t startSample) noexcept
{
    const auto n = chunk.getNumSamples();
    const auto channels = chunk.getNumChannels();

    if (n <= 0 || channels <= 0)
        return false;

    const auto* left = chunk.getReadPointer (0);
    const auto* right = chunk.getReadPointer (channels > 1 ? 1 : 0);

    const velto::SidechainChannels side (sidechain);

    bool moved = false;

    for (size_t k = 0; k < bands.size(); ++k)
    {
        auto& band = bands[k];

        if (!runsDetectorInLinearPhase (band))
            continue;

        // A mono chunk counts as left, so the detector gets its one channel once instead of as a
        // pair; an external side-chain then gives its left channel alone.
        const auto placement = channels == 1 ? BandPlacement::left : band.placement;
        const auto external = band.dynExternal.load (relaxed);

        for (int j = 0; j < n; ++j)
        {
            auto a = left[j];
            auto b = right[j];

            if (external)
            {
                a = side.leftAt (startSample + j);
                b = side.rightAt (startSample + j);
            }

            switch (placement)
            {
            case BandPlacement::left:
                band.detector.processSample (a, 0.0f, 1);
                break;
            case BandPlacement::right:
                band.detector.processSample (b, 0.0f, 1);
                break;
            case BandPlacement::mid:
                band.detector.processSample ((a + b) * 0.5f, 0.0f, 1);
                break;
            case BandPlacement::side:
                band.detector.processSample ((a - b) * 0.5f, 0.0f, 1);
                break;
            case BandPlacement::stereo:
            default:
                band.detector.processSample (a, b, 2);
                break;
            }
        }

        // Measured against the gain in the latest design, not the previous chunk, so a slow drift
        // adds up: steps of 0.0004 dB pass the limit on the third chunk, at 0.0012. The loop goes
        // on after a hit because the other detectors still have to step.
        if (std::abs (-band.detector.gainDb - firTargets[k].gainDb) > detectorMoveDb)
            moved = true;
    }

    return moved;
}
