// The real editor over a real processor, reachable from a browser on 127.0.0.1: prints
// "listening <url>" once ready and runs until "/__velto/quit" is requested.
#include "editor/VeltoEqWebEditor.h"
#include "editor/webview/HeadlessWebViewBackend.h"
#include "processor/VeltoLmAudioProcessor.h"
#include "tests/editor-e2e/PageBridgeServer.h"

#include <cstdlib>
#include <iostream>

namespace
{
/** Plays a quiet tone through the processor, so meters, spectra and the block counter move. */
class AudioFeed : private juce::Timer
{
public:
    explicit AudioFeed (VeltoLmAudioProcessor& processorToFeed) : processor (processorToFeed)
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        startTimer (10);
    }

    ~AudioFeed() override
    {
        stopTimer();
        processor.releaseResources();
    }

private:
    void timerCallback() override
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        for (int i = 0; i < blockSize; ++i, ++position)
        {
            const auto sample =
                0.25f * std::sin (juce::MathConstants<float>::twoPi * 440.0f * static_cast<float> (position) /
                                  static_cast<float> (sampleRate));
            buffer.setSample (0, i, sample);
            buffer.setSample (1, i, sample);
        }

        processor.processBlock (buffer, midi);
    }

    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;
    VeltoLmAudioProcessor& processor;
    juce::int64 position = 0;
};
} // namespace

int main()
{
    // With DISPLAY unset the framework joins display ":0": beside someone else's X server this
    // host would use it and be ended by Xlib when that server goes, in the middle of the pages' run.
    ::setenv ("DISPLAY", ":velto-no-display", 1);

    const juce::ScopedJuceInitialiser_GUI gui;
    const velto::WebViewBackend::ScopedFactory headless (velto::HeadlessWebViewBackend::makeFactory());

    VeltoLmAudioProcessor processor;
    auto feed = std::make_unique<AudioFeed> (processor);
    auto editor = std::make_unique<VeltoEqWebEditor> (processor);
    auto& backend = dynamic_cast<velto::HeadlessWebViewBackend&> (editor->getBrowser().getBackend());

    auto server = std::make_unique<velto::test::PageBridgeServer> (backend);

    if (!server->start())
    {
        std::cerr << "no port on 127.0.0.1" << std::endl;
        return 1;
    }

    std::cout << "listening http://127.0.0.1:" << server->getPort() << "/" << std::endl;
    juce::MessageManager::getInstance()->runDispatchLoop();

    server.reset();
    editor.reset();
    feed.reset();
    return 0;
}
