#include "tests/support/EditorWindow.h"
#include "tests/support/HostedBundle.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ModuleDiagnostics.h"
#include "tests/window/VirtualDisplay.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <dlfcn.h>
#include <set>
#include <thread>
#include <unistd.h>
#include <utility>

namespace
{
using velto::test::bundle;
using velto::test::makeEditorWindow;
using velto::test::moduleDiagnostics;
using velto::test::patienceSeconds;
using velto::test::pumpUntil;
using velto::test::VirtualDisplay;

juce::File module()
{
    return bundle().getChildFile ("Contents/x86_64-linux/Velto EQ.so");
}

void pumpFor (double seconds)
{
    pumpUntil ([] { return false; }, seconds);
}

/** The module's own counts of what crossed its web view. */
juce::var diagnostics()
{
    return moduleDiagnostics (module());
}

juce::int64 fromPage (const juce::String& key)
{
    return (juce::int64)diagnostics()["fromPage"].getProperty (key, 0);
}

juce::int64 toPage (const juce::String& key)
{
    return (juce::int64)diagnostics()["toPage"].getProperty (key, 0);
}

/** Children of this process running the web-view helper (zombies included). */
std::vector<int> helperChildren()
{
    std::vector<int> found;
    const auto self = ::getpid();

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
        const auto fields = juce::StringArray::fromTokens (afterName, " ", "");

        if (fields.size() > 1 && fields[1].getIntValue() == self && stat.contains ("(velto-webview-h"))
            found.push_back (entry.getFileName().getIntValue());
    }

    return found;
}

/** Holds a process where it is until this goes, so the host can be seen before it acts. */
class StoppedProcess
{
public:
    explicit StoppedProcess (int p) : pid (::kill (p, SIGSTOP) == 0 ? p : -1) {}
    ~StoppedProcess() { resume(); }

    bool isStopped() const noexcept { return pid > 0; }

    void resume()
    {
        if (pid > 0)
            ::kill (std::exchange (pid, -1), SIGCONT);
    }

private:
    int pid;
};

int openDescriptorCount()
{
    return juce::File ("/proc/self/fd").getNumberOfChildFiles (juce::File::findFilesAndDirectories);
}

/** How much of an image is one colour, and how many colours it has. */
struct ImageSummary
{
    double dominantShare = 0.0;
    juce::Colour dominant;
    int colours = 0;
};

ImageSummary summarise (const juce::Image& image)
{
    std::map<juce::uint32, int> histogram;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ++histogram[image.getPixelAt (x, y).getARGB()];

    ImageSummary summary;
    summary.colours = (int)histogram.size();

    for (const auto& [argb, count] : histogram)
        if (count > summary.dominantShare)
        {
            summary.dominantShare = count;
            summary.dominant = juce::Colour (argb);
        }

    summary.dominantShare /= (double)std::max (1, image.getWidth() * image.getHeight());
    return summary;
}

void save (const juce::Image& image, const juce::String& name)
{
    const auto file =
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

//==============================================================================
class HostedEditorWindow : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Closing waits for each helper to leave by itself (or for its kill to land) however
        // long a busy machine takes, so whether one was killed does not depend on its speed.
        ::setenv ("VELTO_TEST_HELPER_EXIT_WAIT_MS",
                  juce::String ((int)(patienceSeconds * 1000.0)).toRawUTF8(), 1);
        description = velto::test::scanBundle();
    }

    static void TearDownTestSuite()
    {
        description.reset();
        ::unsetenv ("VELTO_TEST_HELPER_EXIT_WAIT_MS");
    }

    void SetUp() override
    {
        ASSERT_NE (description, nullptr);
        instance = velto::test::createBundleInstance (*description);
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (48000.0, 512);
    }

    void TearDown() override
    {
        closeEditor();

        if (instance != nullptr)
            instance->releaseResources();

        instance.reset();
    }

    /** Opens the editor in a top-level window at the screen's corner. */
    void openEditor()
    {
        auto* editor = instance->createEditorIfNeeded();
        ASSERT_NE (editor, nullptr);
        window = makeEditorWindow (*editor);
    }

    /** Also deletes an editor that was made without a window: an instance must never be
        destroyed while its editor lives, or the module's editor outlives its processor. */
    void closeEditor()
    {
        auto* editor = instance != nullptr ? instance->getActiveEditor() : nullptr;

        if (editor == nullptr && window == nullptr)
            return;

        if (editor != nullptr)
        {
            if (window != nullptr)
                window->removeChildComponent (editor);

            delete editor;
        }

        window.reset();
        pumpFor (0.1);
    }

    juce::Rectangle<int> editorArea() const { return window->getScreenBounds(); }

    void processBlocks (int count)
    {
        juce::AudioBuffer<float> buffer (instance->getTotalNumInputChannels(), 512);
        juce::MidiBuffer midi;

        for (int i = 0; i < count; ++i)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int s = 0; s < buffer.getNumSamples(); ++s)
                    buffer.setSample (c, s, 0.25f * std::sin (0.05f * (float)(i * 512 + s)));

            instance->processBlock (buffer, midi);
        }
    }

    float parameter (const juce::String& name) const
    {
        for (auto* p : instance->getParameters())
            if (p->getName (100) == name)
                return p->getValue();

        ADD_FAILURE() << "no parameter " << name;
        return -1.0f;
    }

    /** Opens the editor and waits for its pages to send "initialize". */
    void openAndWaitForPages()
    {
        const auto before = fromPage ("velto:initialize");
        openEditor();
        ASSERT_TRUE (pumpUntil ([&] { return fromPage ("velto:initialize") > before; }))
            << juce::JSON::toString (diagnostics());
    }

    static inline std::unique_ptr<juce::PluginDescription> description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::Component> window;
};

TEST_F (HostedEditorWindow, PagesStartSendFramesAndDriveTheProcessor)
{
    openAndWaitForPages();

    // Frames keep coming while the page is ready and shown.
    const auto framesBefore = toPage ("veltoFrame");
    EXPECT_TRUE (pumpUntil ([&] { return toPage ("veltoFrame") - framesBefore >= 20; }))
        << juce::JSON::toString (diagnostics());

    // The first paint may come a little after the script ran, later on a loaded machine.
    processBlocks (200);
    juce::Image shot;
    pumpUntil (
        [&]
        {
            shot = VirtualDisplay::capture (editorArea());
            return summarise (shot).colours > 50;
        });
    save (shot, "editor-window.png");
    const auto summary = summarise (shot);
    EXPECT_GT (summary.colours, 50) << "a blank window";
    EXPECT_LT (summary.dominantShare, 0.95) << "a blank window";

    // A click on the response graph adds a band through the page's own commands.
    ASSERT_LT (parameter ("Band 1 Present"), 0.5f);
    const auto area = editorArea();
    VirtualDisplay::click ({area.getX() + area.getWidth() / 2, area.getY() + area.getHeight() * 2 / 5});
    EXPECT_TRUE (pumpUntil ([&] { return parameter ("Band 1 Present") > 0.5f; }))
        << juce::JSON::toString (diagnostics());
    EXPECT_GE (fromPage ("velto:setMany"), 1) << juce::JSON::toString (diagnostics());

    pumpFor (1.0);
    save (VirtualDisplay::capture (editorArea()), "editor-window-band.png");

    // Keys reach the page too: its undo shortcut takes the band away again.
    VirtualDisplay::pressKey ("z", true);
    EXPECT_TRUE (pumpUntil ([&] { return parameter ("Band 1 Present") < 0.5f; }))
        << juce::JSON::toString (diagnostics());
    EXPECT_GE (fromPage ("velto:undo"), 1);
}

TEST_F (HostedEditorWindow, WhileThePageLoadsTheWindowKeepsTheThemesBackground)
{
    for (auto* p : instance->getParameters())
        if (p->getName (100) == "UI Theme")
            p->setValueNotifyingHost (1.0f); // dark

    // The helper is held before it can show anything, so the editor's own ground is on screen
    // and seen whatever the speed of this machine or of the capture.
    openEditor();
    const auto helpers = helperChildren();
    ASSERT_EQ (helpers.size(), 1u);
    StoppedProcess helper (helpers[0]);
    ASSERT_TRUE (helper.isStopped());

    std::set<juce::uint32> plainColours;

    // A frame of one or two colours is the ground; black is the new window before anything drew
    // in it at all.
    const auto notePlainColour = [&] (const ImageSummary& summary)
    {
        if (summary.colours <= 2 && summary.dominant != juce::Colours::black)
            plainColours.insert (summary.dominant.getARGB());
    };

    ASSERT_TRUE (pumpUntil (
        [&]
        {
            notePlainColour (summarise (VirtualDisplay::capture (editorArea())));
            return !plainColours.empty();
        }));

    helper.resume();

    ASSERT_TRUE (pumpUntil (
        [&]
        {
            const auto summary = summarise (VirtualDisplay::capture (editorArea()));
            notePlainColour (summary);
            return summary.colours > 50;
        }));

    // Only the editor's dark ground until the page has drawn: no frame of another colour.
    EXPECT_EQ (plainColours, (std::set<juce::uint32>{0xff101218}));
}

TEST_F (HostedEditorWindow, ThePageFollowsTheWindowSize)
{
    openAndWaitForPages();
    auto* editor = instance->getActiveEditor();
    ASSERT_NE (editor, nullptr);

    ASSERT_EQ (editor->getWidth(), 1100) << "the window opens at its design size";
    editor->setSize (1320, 900);
    window->setSize (1320, 900);

    // The strip beyond the first size is drawn by the page, not left to the background.
    const auto area = editorArea();
    ASSERT_EQ (area.getWidth(), 1320);
    const auto stripIsDrawn = [&]
    { return summarise (VirtualDisplay::capture (area.withTrimmedLeft (1150))).colours > 20; };
    EXPECT_TRUE (pumpUntil (stripIsDrawn)) << juce::JSON::toString (diagnostics());
    save (VirtualDisplay::capture (area), "editor-window-resized.png");
}

TEST_F (HostedEditorWindow, OpeningAndClosingTwentyTimesLeavesNothingBehind)
{
    // Once first, so singletons made on first use are not counted as growth.
    openAndWaitForPages();
    closeEditor();
    ASSERT_TRUE (helperChildren().empty());

    const auto descriptors = openDescriptorCount();

    for (int i = 0; i < 20; ++i)
    {
        openAndWaitForPages();
        ASSERT_EQ (helperChildren().size(), 1u) << "cycle " << i;
        closeEditor();
        EXPECT_TRUE (helperChildren().empty()) << "cycle " << i;
    }

    EXPECT_TRUE (helperChildren().empty());
    EXPECT_TRUE (diagnostics()["helpersRunning"].getArray()->isEmpty());
    EXPECT_EQ ((int)diagnostics()["helpersKilled"], 0) << "each helper left when its socket closed";
    EXPECT_EQ (diagnostics()["lastHelperExit"].toString(), "exit 0");
    EXPECT_LE (openDescriptorCount(), descriptors);
}

TEST_F (HostedEditorWindow, AKilledHelperLeavesTheHostRunningAndAMessage)
{
    openAndWaitForPages();
    const auto helpers = helperChildren();
    ASSERT_EQ (helpers.size(), 1u);
    const auto failuresBefore = (juce::int64)diagnostics()["failures"];

    ASSERT_EQ (::kill (helpers[0], SIGKILL), 0);
    ASSERT_TRUE (pumpUntil ([&] { return (juce::int64)diagnostics()["failures"] > failuresBefore; }));
    EXPECT_EQ (diagnostics()["lastFailure"].toString(),
               "The editor's display has stopped. Close and reopen the editor to continue.");
    EXPECT_TRUE (helperChildren().empty()) << "reaped";
    EXPECT_EQ (diagnostics()["lastHelperExit"].toString(), "signal 9");

    // The host carries on: audio runs and the window shows the message on a plain ground once
    // it has painted it.
    processBlocks (20);
    juce::Image shot;
    const auto showsTheMessage = [&]
    {
        const auto summary = summarise (shot);
        return summary.dominant == juce::Colour (0xfff5f6f8) && summary.dominantShare > 0.9 &&
               summary.colours > 2;
    };
    pumpUntil (
        [&]
        {
            shot = VirtualDisplay::capture (editorArea());
            return showsTheMessage();
        });
    save (shot, "editor-window-stopped.png");
    const auto summary = summarise (shot);
    EXPECT_EQ (summary.dominant, juce::Colour (0xfff5f6f8)) << "the light theme's ground";
    EXPECT_GT (summary.dominantShare, 0.9);
    EXPECT_GT (summary.colours, 2) << "the message text";

    closeEditor();
    EXPECT_NE (instance->createEditorIfNeeded(), nullptr) << "a new editor after a failure";
}

} // namespace
