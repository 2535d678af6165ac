#pragma once

#include <juce_events/juce_events.h>

#include <vector>

namespace velto
{
class ToggleParameter;

/** The message-thread side of ToggleParameter: one asynchronous update for every toggle of the
    module, so that the thread that sets a toggle (the audio thread among them) only stores a
    flag and posts one message, and nothing runs while no host sets a value between the steps.
    Shared by the toggles through a juce::SharedResourcePointer, so it lives while any of them
    does. */
class ToggleEcho final : private juce::AsyncUpdater
{
public:
    ToggleEcho();
    ~ToggleEcho() override;

    void add (ToggleParameter& toggle);
    void remove (ToggleParameter& toggle);

    /** Asks for the snapped values to be told to the host on the message thread. Any thread. */
    void request() noexcept { triggerAsyncUpdate(); }

private:
    void handleAsyncUpdate() override;

    std::vector<ToggleParameter*> toggles;
};
} // namespace velto
