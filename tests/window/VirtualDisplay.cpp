#include "tests/window/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velto::test
{

namespace
{
// The default handler ends the process; a window that vanished under us (a killed helper's
// plug) is no reason to.
int ignoreError (Display*, XErrorEvent*)
{
    return 0;
}

class XvfbEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        // Always a private server: the tests click into their windows, never into a desktop.
        startServer();

        // The editor keeps its window size and settings per user: never the real user's here.
        preferences = juce::File::createTempFile ("velto-window-preferences");
        preferences.createDirectory();
        ::setenv ("VELTO_TEST_PREFERENCES_DIR", preferences.getFullPathName().toRawUTF8(), 1);

        XSetErrorHandler (ignoreError);
        connection = XOpenDisplay (nullptr);
        ASSERT_NE (connection, nullptr) << "no X display";
    }

    void TearDown() override
    {
        // The server is left running: the framework's own connection to it closes only at
        // exit, and the server goes with this process then.
        if (connection != nullptr)
            XCloseDisplay (std::exchange (connection, nullptr));

        preferences.deleteRecursively();
    }

    static inline Display* connection = nullptr;

private:
    void startServer()
    {
        int pipeFds[2];
        ASSERT_EQ (::pipe (pipeFds), 0);

        server = ::fork();
        ASSERT_GE (server, 0);

        if (server == 0)
        {
            // The server goes with the test process, however that ends.
            ::prctl (PR_SET_PDEATHSIG, SIGTERM);
            ::close (pipeFds[0]);
            const auto fd = std::to_string (pipeFds[1]);
            ::execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1200x24", "-nolisten",
                      "tcp", "-noreset", static_cast<char*> (nullptr));
            ::_exit (127);
        }

        ::close (pipeFds[1]);
        std::string number;
        char c;

        while (::read (pipeFds[0], &c, 1) == 1 && c != '\n')
            number += c;

        ::close (pipeFds[0]);
        ASSERT_FALSE (number.empty()) << "Xvfb did not start";
        ::setenv ("DISPLAY", (":" + number).c_str(), 1);
    }

    pid_t server = -1;
    juce::File preferences;
};

[[maybe_unused]] const auto* environment = testing::AddGlobalTestEnvironment (new XvfbEnvironment());
} // namespace

juce::Image VirtualDisplay::capture (juce::Rectangle<int> area)
{
    auto* display = XvfbEnvironment::connection;
    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
    auto* shot = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                            static_cast<unsigned> (area.getWidth()), static_cast<unsigned> (area.getHeight()),
                            AllPlanes, ZPixmap);

    if (shot == nullptr)
        return image;

    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const auto pixel = XGetPixel (shot, x, y);
            image.setPixelAt (x, y,
                              juce::Colour (static_cast<juce::uint8> (pixel >> 16),
                                            static_cast<juce::uint8> (pixel >> 8),
                                            static_cast<juce::uint8> (pixel)));
        }

    XDestroyImage (shot);
    return image;
}

void VirtualDisplay::click (juce::Point<int> position, int count)
{
    auto* display = XvfbEnvironment::connection;
    XTestFakeMotionEvent (display, -1, position.x, position.y, 0);
    XFlush (display);
    ::usleep (50000);

    for (int i = 0; i < count; ++i)
    {
        XTestFakeButtonEvent (display, 1, True, 0);
        XTestFakeButtonEvent (display, 1, False, 30);
    }

    XFlush (display);
}

} // namespace velto::test

namespace velto::test
{

void VirtualDisplay::pressKey (const char* keySymbol, bool withControl)
{
    auto* display = XvfbEnvironment::connection;
    const auto control = XKeysymToKeycode (display, XK_Control_L);
    const auto key = XKeysymToKeycode (display, XStringToKeysym (keySymbol));

    if (withControl)
        XTestFakeKeyEvent (display, control, True, 0);

    XTestFakeKeyEvent (display, key, True, 20);
    XTestFakeKeyEvent (display, key, False, 20);

    if (withControl)
        XTestFakeKeyEvent (display, control, False, 20);

    XFlush (display);
}

} // namespace velto::test
