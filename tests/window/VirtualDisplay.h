#pragma once

#include <juce_graphics/juce_graphics.h>

namespace velto::test
{

/** The X display the window tests run on: a private Xvfb started for the run. */
struct VirtualDisplay
{
    /** The screen's pixels inside an area of the root window. */
    static juce::Image capture (juce::Rectangle<int> area);

    /** Moves the pointer there and clicks the first button `count` times, as a user would. */
    static void click (juce::Point<int> position, int count = 1);

    /** Presses and releases a key (an X key symbol name such as "z"), with Control held if asked. */
    static void pressKey (const char* keySymbol, bool withControl);
};

} // namespace velto::test
