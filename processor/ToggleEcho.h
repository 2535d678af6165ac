#pragma once

#include <juce_events/juce_events.h>

#include <vector>

namespace velto
{
class ToggleParameter;

/** The message-thread side of ToggleParameter: one timer for every toggle of the module, so that
    the thread that sets a toggle (the audio thread among them) only stores a flag. Shared by the
    toggles through a juce::SharedResourcePointer, so it lives while any of them does. */
class ToggleEcho final : private juce::Timer
{
public:
    ToggleEcho();
    ~ToggleEcho() override;

    void add (ToggleParameter& toggle);
    void remove (ToggleParameter& toggle);

private:
    void timerCallback() override;

    std::vector<ToggleParameter*> toggles;
};
} // namespace velto
