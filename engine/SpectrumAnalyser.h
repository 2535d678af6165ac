#pragma once

#include "engine/SharedFft.h"
#include "engine/ZeroedArray.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace velto
{
/** Measures the spectra of the dry and processed signals for the editor, on a thread of its
    own so the audio thread only copies samples into a lock-free queue.

    Every hop (about 1/60 s of audio) the thread transforms the latest samples with a large
    FFT (size chosen by the editor, for resolution at low frequencies) and a 2048-point one
    (for speed at high frequencies), reads both at 500 logarithmically spaced points from
    20 Hz to 20 kHz, blends, smooths and publishes three curves as atomics together with an
    analysis counter. When audio stops arriving the curves fall away.

    It works only while somebody reads the curves (a ScopedReader, held by an editor): with no
    reader the audio thread queues nothing and the thread empties the display and sleeps until
    one comes, so a session full of closed editors spends nothing on spectra. A new reader
    starts from an empty display and sees its first curves one hop of audio later.

    Only the published curves, analysisCount, resolution, resetRequested, the readers and the
    loop's watch counters are shared between threads; everything else belongs to the analyser
    thread (or to prepare(), which runs while that thread is stopped).
*/
class SpectrumAnalyser : public juce::Thread
{
public:
    static constexpr int numPoints = 500;
    static constexpr int numResolutions = 4;
    static constexpr int queueSize = 65536;
    static constexpr int historySize = 16384;
    static constexpr int fastSize = 2048;
    static constexpr float floorDb = -150.0f;

    SpectrumAnalyser();
    ~SpectrumAnalyser() override;

    /** Stops the thread, takes the new rate and hop size, empties the queue, the history and
        the display, then starts the thread. Never on the audio thread. */
    void prepare (double newSampleRate);

    /** Audio thread: queues as much of both blocks as fits and drops the rest; never waits,
        never allocates. One-channel buffers feed both rings of their pair. Nothing is queued
        while nobody reads the curves. */
    void pushSamples (const juce::AudioBuffer<float>& pre, const juce::AudioBuffer<float>& post) noexcept;

    void run() override;

    /** One pass of the thread's loop over the queue: performs a pending reset, moves every
        queued sample into the history and analyses once per hop. Returns the samples read.
        Public so the analysis can be driven without the thread. */
    int drainQueue() noexcept;

    /** After a queue pass: notes the time of fresh data, or lets the curves fall when none has
        come for a while. Times are milliseconds of the analyser's clock. */
    void updateIdle (bool receivedData, double nowMs) noexcept;

    /** Starts the idle clock, as the thread does when it starts. */
    void startIdleClock (double nowMs) noexcept;

    /** A reader of the curves comes or goes; any thread but the audio thread. The first
        reader clears queue, history and display (through a reset request) and wakes the
        thread; when the last one goes the thread empties the display and sleeps until the
        next. Prefer a ScopedReader. */
    void beginReading() noexcept;
    void endReading() noexcept;
    bool isBeingRead() const noexcept { return readers.load() > 0; }

    /** Reads the curves for as long as it lives. */
    class ScopedReader
    {
    public:
        explicit ScopedReader (SpectrumAnalyser& analyserToRead) noexcept : analyser (analyserToRead)
        {
            analyser.beginReading();
        }

        ~ScopedReader() { analyser.endReading(); }

    private:
        SpectrumAnalyser& analyser;

        JUCE_DECLARE_NON_COPYABLE (ScopedReader)
    };

    /** The millisecond clock the thread's idle decay follows; the high-resolution counter
        unless replaced. Replace it only while the thread is stopped. */
    void setClock (std::function<double()> newClock);

    /** Passes of the thread's loop so far, and whether it is asleep for want of a reader:
        what a watcher can wait on to know the thread has looked again. Two more passes than
        a watcher last saw means one pass began after it looked. */
    uint64_t getLoopPasses() const noexcept { return loopPasses.load(); }
    bool isAsleep() const noexcept { return asleep.load(); }

    /** One analysis of the most recent history; analyser thread. */
    void analyse() noexcept;

    /** Curves to the floor, peak holds cleared, counter to 0. */
    void resetDisplay() noexcept;

    /** Power of one bin of the large (or, with fastSize, the fast) transform summed over the
        two channels of a pair (0 pre, 1 post), scaled so a full-scale sine in both reads 1. */
    float binPower (int bin, int pair, int size) const noexcept;

    /** The numSamples most recent samples of a history ring, oldest first. */
    void readHistory (int channel, int numSamples, float* destination) const noexcept;

    /** Frequency of display point k: 20 Hz at 0 to 20 kHz at 499. */
    static float pointFrequency (int point) noexcept;

    int getHopSize() const noexcept { return hopSize; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getNumQueued() const noexcept { return fifo.getNumReady(); }

    /** Requested large-FFT size index, 2048 << index points; written by the editor. */
    std::atomic<int32_t> resolution{2};
    std::array<std::atomic<float>, numPoints> inputSpectrumDb;
    std::array<std::atomic<float>, numPoints> outputSpectrumDb;
    std::array<std::atomic<float>, numPoints> peakSpectrumDb;
    /** Analyses published since the last display reset, incremented after each publication. */
    std::atomic<uint64_t> analysisCount{0};
    /** Set by the engine's reset; the analyser thread clears queue, history and display. */
    std::atomic<bool> resetRequested{false};

private:
    void performReset() noexcept;
    void clearHistory() noexcept;
    float curvePower (const ZeroedArray<float>* buffers, int pair, int size, float frequency) const noexcept;

    juce::AbstractFifo fifo{queueSize};
    std::array<FftPointer, numResolutions> ffts;
    std::array<std::unique_ptr<juce::dsp::WindowingFunction<float>>, numResolutions> windows;
    FftPointer fastFft;
    juce::dsp::WindowingFunction<float> fastWindow;
    int32_t appliedResolution = 2;

    // Pre left, pre right, post left, post right. Allocated with the object, never resized.
    std::array<ZeroedArray<float>, 4> queueBuffers;
    std::array<ZeroedArray<float>, 4> history;
    std::array<ZeroedArray<float>, 4> fftBuffers;
    std::array<ZeroedArray<float>, 4> fastFftBuffers;
    // Whether the history holds anything since it was last cleared.
    bool historyWritten = false;

    // Per display point, fixed: its frequency and the fast transform's share of the blend.
    std::array<float, numPoints> pointFrequencies{};
    std::array<float, numPoints> fastWeights{};

    std::array<std::array<float, numPoints>, 2> displayDb{};
    std::array<float, numPoints> peakDb{};
    std::array<float, numPoints> peakHold{};

    int32_t historyPos = 0;
    int32_t samplesSinceAnalysis = 0;
    int32_t hopSize = 800;
    double sampleRate = 48000.0;
    double lastDataMs = 0.0;
    double lastDecayMs = 0.0;
    std::function<double()> clock;
    std::atomic<int32_t> readers{0};
    std::atomic<uint64_t> loopPasses{0};
    std::atomic<bool> asleep{false};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumAnalyser)
};
} // namespace velto
