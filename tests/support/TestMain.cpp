#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // With DISPLAY unset the framework joins display ":0", so a test beside someone else's X
    // server would use it and be ended by Xlib when that server goes, after passing. A name no
    // server can have keeps every program as display-less as on a machine without one; the
    // window tests put their own server's name here before any of them runs.
    ::setenv ("DISPLAY", ":velto-no-display", 1);

    testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
