#pragma once

#include "processor/ToggleEcho.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace velto
{
/** An on/off parameter that holds only 0 or 1.

    The framework's bool parameter keeps whatever normalised value a host sets and reports it
    back, while the audio path and the saved state take it as on or off: a host that set 0.65
    read 0.65 but restored 1. This one snaps on set (on from one half, where get() has always
    put it), so the module and the state see one value.

    A host keeps its own copy of what it set, and the framework's VST3 wrapper ignores changes
    made while it hands a host's value over. So a value that had to snap is sent to the host
    afterwards, as one edit, from the message thread (ToggleEcho); setting it only marks it.

    Reach it through this class: the base's get() reads storage it no longer updates.
*/
class ToggleParameter final : public juce::AudioParameterBool
{
public:
    ToggleParameter (const juce::ParameterID& parameterId, const juce::String& parameterName,
                     bool defaultValue);
    ~ToggleParameter() override;

    bool get() const noexcept { return value.load (std::memory_order_relaxed) >= 0.5f; }
    operator bool() const noexcept { return get(); }

    /** Tells the host the snapped value if a set since the last call had to snap. Message thread. */
    void echoSnappedValue();

private:
    float getValue() const override;
    void setValue (float newValue) override;

    std::atomic<float> value;
    std::atomic<bool> hostHoldsOtherValue{false};
    juce::SharedResourcePointer<ToggleEcho> echo;
};
} // namespace velto
