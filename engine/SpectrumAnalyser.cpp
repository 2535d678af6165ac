/*
 * Carries dry and processed audio from the audio thread to three published curves. pushSamples()
 * copies each block into four rings that share one fifo; the thread's loop in run() drains them
 * into the history rings and calls analyse() once per hopSize samples. The reader count gates both
 * ends: at zero, nothing is queued and the loop clears its state and sleeps. History, smoothing
 * state and peaks have no locks, so prepare() stops the thread before it touches them.
 */
#include "engine/SpectrumAnalyser.h"

#include <algorithm>
#include <cmath>

namespace velto
{
namespace
{
constexpr int largeOrder = 11;
// Wraps a position only because historySize is a power of two.
constexpr int historyMask = SpectrumAnalyser::historySize - 1;
constexpr float riseSeconds = 0.015f;
constexpr float fallSeconds = 0.18f;
constexpr float peakHoldSeconds = 0.35f;
constexpr float peakFallDbPerSecond = 18.0f;
constexpr float idleFallDbPerSecond = 90.0f;
constexpr double idleAfterMs = 80.0;
constexpr double idleStepMs = 16.0;

// About half the spacing of neighbouring display points, in bins per bin of position.
constexpr float spanPerBin = 0.00695f;

using Window = juce::dsp::WindowingFunction<float>;

// Zeros that are not written until the analyser runs: a closed editor keeps none of them resident.
ZeroedArray<float> zeros (int size)
{
    return ZeroedArray<float> (static_cast<size_t> (size));
}

// Bins are interleaved real and imaginary parts. The normalised Hann window keeps a mean of 1, so
// a full-scale sine on a bin has magnitude size / 2: at 2048 points each channel gives 1024
// squared, and 2 * (2 * 1024 * 1024) / (2048 * 2048) is 1.
float pairPower (const ZeroedArray<float>& first, const ZeroedArray<float>& second, int bin,
                 int size) noexcept
{
    const auto re = static_cast<size_t> (2 * bin);
    const auto im = re + 1;
    const auto n = static_cast<float> (size);
    return 2.0f *
           (first[re] * first[re] + first[im] * first[im] + second[re] * second[re] +
            second[im] * second[im]) /
           (n * n);
}
} // namespace

SpectrumAnalyser::SpectrumAnalyser()
    : juce::Thread ("Velto EQ spectrum"), fastFft (makeFft (largeOrder)),
      fastWindow (fastSize, Window::hann, true),
      clock ([] { return juce::Time::getMillisecondCounterHiRes(); })
{
    for (int index = 0; index < numResolutions; ++index)
    {
        // Orders 11 to 14, so 2048, 4096, 8192 and 16384 points; the last equals historySize, the
        // most readHistory() can supply.
        ffts[(size_t)index] = makeFft (largeOrder + index);
        windows[(size_t)index] = std::make_unique<Window> ((size_t)(fastSize << index), Window::hann, true);
    }

    for (int k = 0; k < numPoints; ++k)
    {
        // 0 at and below 250 Hz, 1 at and above 1 kHz.
        pointFrequencies[(size_t)k] = pointFrequency (k);
        // Linear in octaves across the two between 250 Hz and 1 kHz: 500 Hz gets 0.5.
        fastWeights[(size_t)k] =
            juce::jlimit (0.0f, 1.0f, 0.5f * std::log2 (pointFrequencies[(size_t)k] / 250.0f));
    }

    for (size_t ch = 0; ch < 4; ++ch)
    {
        queueBuffers[ch] = zeros (queueSize);
        history[ch] = zeros (historySize);
        // Twice the transform size, because the real-only transform works in place and needs room
        // for complex output.
        fftBuffers[ch] = zeros (2 * historySize);
        fastFftBuffers[ch] = zeros (2 * fastSize);
    }

    resetDisplay();
}

SpectrumAnalyser::~SpectrumAnalyser()
{
    // Before any member goes: the thread reads all of them.
    stopThread (-1);
}

void SpectrumAnalyser::prepare (double newSampleRate)
{
    stopThread (-1);

    sampleRate = newSampleRate;
    // 800 samples at 48 kHz and 735 at 44.1 kHz; the lower limit takes over below 15360 Hz.
    hopSize = std::max (256, juce::roundToInt (newSampleRate / 60.0));
    fifo.reset();
    resetRequested.store (false);
    historyPos = 0;
    samplesSinceAnalysis = 0;
    clearHistory();
    resetDisplay();

    startThread();
}

void SpectrumAnalyser::pushSamples (const juce::AudioBuffer<float>& pre,
                                    const juce::AudioBuffer<float>& post) noexcept
{
    if (readers.load (std::memory_order_relaxed) == 0)
        return;

    // The shorter block decides, so the pre and post rings stay sample-aligned.
    const auto n = std::min (pre.getNumSamples(), post.getNumSamples());

    if (n <= 0 || pre.getNumChannels() <= 0 || post.getNumChannels() <= 0)
        return;

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    // The two sizes add up to less than n when the queue is nearly full; the tail of the block is
    // then dropped from all four rings alike.
    fifo.prepareToWrite (n, start1, size1, start2, size2);

    const auto accepted = size1 + size2;

    if (accepted <= 0)
        return;

    for (int ring = 0; ring < 4; ++ring)
    {
        const auto& source = ring < 2 ? pre : post;
        // Rings 0 and 1 take pre, 2 and 3 take post; the clamp makes a mono buffer feed both of
        // its rings.
        const auto* samples = source.getReadPointer (std::min (ring % 2, source.getNumChannels() - 1));
        auto* queue = queueBuffers[(size_t)ring].data();

        if (size1 > 0)
            juce::FloatVectorOperations::copy (queue + start1, samples, size1);

        if (size2 > 0)
            juce::FloatVectorOperations::copy (queue + start2, samples + size1, size2);
    }

    // Only after all four rings are filled: this is what lets the analyser thread read the new
    // samples.
    fifo.finishedWrite (accepted);
}

void SpectrumAnalyser::run()
{
    startIdleClock (clock());

    while (!threadShouldExit())
    {
        if (readers.load() == 0)
        {
            // Nobody would see what is left: a reader that comes later must never be shown
            // curves from before it came. The event stays set if a reader or a stop came
            // since the check, so the wait never sleeps through either.
            performReset();
            loopPasses.fetch_add (1);
            asleep.store (true);
            wait (-1);
            asleep.store (false);
            // Time spent asleep must not count as time without audio.
            startIdleClock (clock());
            continue;
        }

        const auto read = drainQueue();
        updateIdle (read > 0, clock());
        loopPasses.fetch_add (1);

        // Sleeps briefly only when the queue was empty; after a read it looks again at once, since
        // more may have arrived.
        if (read == 0)
            wait (3);
    }
}

void SpectrumAnalyser::beginReading() noexcept
{
    // The audio thread writes the queue only while someone reads: its pages are made resident
    // here, before that thread would fault them in one by one.
    if (readers.load() == 0)
        for (const auto& queue : queueBuffers)
            queue.populate (0, static_cast<size_t> (queueSize));

    // Only the step from no reader to one asks for a reset; a second reader joins the running
    // display without blanking it.
    if (readers.fetch_add (1) == 0)
    {
        // Whatever the history holds is from before: the display starts afresh.
        resetRequested.store (true);
        notify();
    }
}

void SpectrumAnalyser::endReading() noexcept
{
    // Woken so it goes to sleep now rather than after its next pass.
    if (readers.fetch_sub (1) == 1)
        notify();
}

void SpectrumAnalyser::setClock (std::function<double()> newClock)
{
    clock = std::move (newClock);
}

int SpectrumAnalyser::drainQueue() noexcept
{
    // The exchange consumes the request, so one request causes one reset, before any queued sample
    // is used.
    if (resetRequested.exchange (false))
        performReset();

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);

    const auto take = [this] (int start, int count)
    {
        // One sample at a time, so an analysis falls exactly on its hop even inside a block: with
        // a hop of 800, 2000 samples from a fresh start give two analyses and leave 400 counted
        // towards the next.
        for (int i = start; i < start + count; ++i)
        {
            for (size_t ch = 0; ch < 4; ++ch)
                history[ch][(size_t)historyPos] = queueBuffers[ch][(size_t)i];

            historyWritten = true;

            historyPos = (historyPos + 1) & historyMask;

            if (++samplesSinceAnalysis >= hopSize)
            {
                samplesSinceAnalysis = 0;
                analyse();
            }
        }
    };

    take (start1, size1);
    take (start2, size2);

    // Held back until both pieces are copied; freeing the slots earlier would let the audio thread
    // overwrite samples still being read.
    fifo.finishedRead (size1 + size2);
    return size1 + size2;
}

void SpectrumAnalyser::startIdleClock (double nowMs) noexcept
{
    lastDataMs = nowMs;
    lastDecayMs = nowMs;
}

void SpectrumAnalyser::updateIdle (bool receivedData, double nowMs) noexcept
{
    if (receivedData)
    {
        startIdleClock (nowMs);
        return;
    }

    // With a count of 0 the curves are already at the floor and there is nothing to lower.
    if (analysisCount.load() == 0 || nowMs - lastDataMs <= idleAfterMs || nowMs - lastDecayMs < idleStepMs)
        return;

    // Measured from the last data or decay step, so the first step covers the whole wait: 83 ms
    // drops the curves by about 7.5 dB, and later steps of 16 ms by 1.44 dB.
    const auto dt = static_cast<float> ((nowMs - lastDecayMs) * 0.001);

    for (size_t curve = 0; curve < 2; ++curve)
    {
        auto& published = curve == 0 ? inputSpectrumDb : outputSpectrumDb;

        for (size_t k = 0; k < (size_t)numPoints; ++k)
        {
            displayDb[curve][k] = std::max (displayDb[curve][k] - idleFallDbPerSecond * dt, floorDb);
            published[k].store (displayDb[curve][k]);
        }
    }

    for (size_t k = 0; k < (size_t)numPoints; ++k)
    {
        // The hold time runs out first, then the peak falls at its own slower rate.
        if (peakHold[k] > 0.0f)
            peakHold[k] -= dt;
        else
            peakDb[k] = std::max (peakDb[k] - peakFallDbPerSecond * dt, floorDb);

        peakSpectrumDb[k].store (peakDb[k]);
    }

    lastDecayMs = nowMs;
}

void SpectrumAnalyser::analyse() noexcept
{
    // Clamped here too: an index outside the four transforms must never reach them.
    const auto r = juce::jlimit (0, numResolutions - 1, static_cast<int> (resolution.load()));
    const auto size = fastSize << r;

    // Curves of different resolutions never blend.
    if (r != appliedResolution)
    {
        resetDisplay();
        appliedResolution = r;
    }

    for (size_t ch = 0; ch < 4; ++ch)
    {
        auto* large = fftBuffers[ch].data();
        auto* fast = fastFftBuffers[ch].data();

        readHistory ((int)ch, size, large);
        // Takes the newest fastSize samples, so both transforms end at the same moment. Must come
        // before the windowing below, which changes the large buffer in place.
        juce::FloatVectorOperations::copy (fast, large + size - fastSize, fastSize);

        windows[(size_t)r]->multiplyWithWindowingTable (large, (size_t)size);
        fastWindow.multiplyWithWindowingTable (fast, (size_t)fastSize);

        ffts[(size_t)r]->performRealOnlyForwardTransform (large, true);
        fastFft->performRealOnlyForwardTransform (fast, true);
    }

    // At 48 kHz a hop of 800 is 1/60 s, which makes rise about 0.67 and fall about 0.09 of the
    // remaining distance per analysis.
    const auto dt = static_cast<float> (hopSize / sampleRate);
    const auto rise = 1.0f - std::exp (-dt / riseSeconds);
    const auto fall = 1.0f - std::exp (-dt / fallSeconds);

    for (int k = 0; k < numPoints; ++k)
    {
        const auto point = (size_t)k;
        const auto f = pointFrequencies[point];
        const auto w = fastWeights[point];

        for (int pair = 0; pair < 2; ++pair)
        {
            const auto large = curvePower (fftBuffers.data(), pair, size, f);
            const auto fast = curvePower (fastFftBuffers.data(), pair, fastSize, f);
            // Blended as power, before the logarithm.
            const auto power = w * fast + (1.0f - w) * large;
            // The smallest power, 1e-15, is exactly -150 dB, so silence lands on floorDb and the
            // logarithm never sees zero.
            const auto level = juce::jlimit (floorDb, 20.0f, 10.0f * std::log10 (std::max (power, 1.0e-15f)));

            auto& d = displayDb[(size_t)pair][point];
            d += (level - d) * (level > d ? rise : fall);
            (pair == 0 ? inputSpectrumDb : outputSpectrumDb)[point].store (d);
        }

        // Peaks follow the processed signal only.
        const auto y = displayDb[1][point];

        if (y >= peakDb[point])
        {
            peakDb[point] = y;
            peakHold[point] = peakHoldSeconds;
        }
        else if (peakHold[point] > 0.0f)
        {
            peakHold[point] -= dt;
        }
        else
        {
            // Stops at the current level, so the peak never sinks below the curve.
            peakDb[point] = std::max (peakDb[point] - peakFallDbPerSecond * dt, y);
        }

        peakSpectrumDb[point].store (peakDb[point]);
    }

    analysisCount.fetch_add (1);
}

// Interpolates between the two bins around the frequency, then widens to a maximum where points
// are sparse. For 1 kHz at 48 kHz and 8192 points, u is about 170.67 and the span about 1.19, so
// bins 170 and 171 compete.
float SpectrumAnalyser::curvePower (const ZeroedArray<float>* buffers, int pair, int size,
                                    float frequency) const noexcept
{
    const auto& first = buffers[(size_t)(2 * pair)];
    const auto& second = buffers[(size_t)(2 * pair + 1)];
    const auto half = size / 2;
    const auto u =
        static_cast<float> (static_cast<double> (static_cast<float> (size) * frequency) / sampleRate);

    // Points at or above half the sample rate read as silence. The negated test also catches NaN,
    // and passing it keeps bin i + 1 within half.
    if (!(u < static_cast<float> (half)))
        return 0.0f;

    const auto i = static_cast<int> (u);
    const auto fr = u - static_cast<float> (i);
    auto power =
        pairPower (first, second, i + 1, size) * fr + pairPower (first, second, i, size) * (1.0f - fr);

    // Where the display is coarser than the transform, show the strongest bin near the point
    // so a narrow peak between two points is never missed.
    const auto span = spanPerBin * u;

    if (span >= 0.5f)
    {
        const auto lowest = std::max (0, static_cast<int> (std::ceil (u - span)));
        const auto highest = std::min (static_cast<int> (std::floor (u + span)), half);

        for (int b = lowest; b <= highest; ++b)
            power = std::max (power, pairPower (first, second, b, size));
    }

    return power;
}

float SpectrumAnalyser::binPower (int bin, int pair, int size) const noexcept
{
    const auto& buffers = size == fastSize ? fastFftBuffers : fftBuffers;
    return pairPower (buffers[(size_t)(2 * pair)], buffers[(size_t)(2 * pair + 1)], bin, size);
}

void SpectrumAnalyser::readHistory (int channel, int numSamples, float* destination) const noexcept
{
    // A mask, not %: the start is negative before the wrap, and the largest size starts
    // exactly at the write position.
    const auto start = (historyPos - numSamples) & historyMask;
    // Copies in two pieces when the range wraps: with historyPos at 100, 2048 samples start at
    // 14436, giving 1948 up to the end and 100 from the beginning.
    const auto first = std::min (numSamples, historySize - start);
    const auto* ring = history[(size_t)channel].data();

    juce::FloatVectorOperations::copy (destination, ring + start, first);

    if (numSamples > first)
        juce::FloatVectorOperations::copy (destination + first, ring, numSamples - first);
}

float SpectrumAnalyser::pointFrequency (int point) noexcept
{
    return 20.0f * std::pow (1000.0f, static_cast<float> (point) / static_cast<float> (numPoints - 1));
}

void SpectrumAnalyser::resetDisplay() noexcept
{
    for (auto& curve : displayDb)
        curve.fill (floorDb);

    peakDb.fill (floorDb);
    peakHold.fill (0.0f);

    for (size_t k = 0; k < (size_t)numPoints; ++k)
    {
        inputSpectrumDb[k].exchange (floorDb);
        outputSpectrumDb[k].exchange (floorDb);
        peakSpectrumDb[k].exchange (floorDb);
    }

    analysisCount.store (0);
}

void SpectrumAnalyser::performReset() noexcept
{
    // Discards by advancing the read side only, since the audio thread may be writing;
    // fifo.reset() would move the write position too.
    fifo.finishedRead (fifo.getNumReady());
    clearHistory();
    historyPos = 0;
    samplesSinceAnalysis = 0;
    resetDisplay();
}

void SpectrumAnalyser::clearHistory() noexcept
{
    // Still zeros as allocated: clearing would only make them resident.
    if (!historyWritten)
        return;

    for (auto& ring : history)
        std::fill (ring.begin(), ring.end(), 0.0f);

    historyWritten = false;
}
} // namespace velto
