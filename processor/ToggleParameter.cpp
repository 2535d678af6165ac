/*
 * Snaps each set to 0 or 1 and, when that changed the value, leaves a mark that the shared echo
 * later turns into one host edit.
 */
#include "processor/ToggleParameter.h"

namespace velto
{
ToggleParameter::ToggleParameter (const juce::ParameterID& parameterId, const juce::String& parameterName,
                                  bool defaultValue)
    : juce::AudioParameterBool (parameterId, parameterName, defaultValue), value (defaultValue ? 1.0f : 0.0f)
{
    echo->add (*this);
}

ToggleParameter::~ToggleParameter()
{
    // Waits for the lock the echo holds while walking its toggles, so the walk never meets a
    // destroyed one.
    echo->remove (*this);
}

float ToggleParameter::getValue() const
{
    return value.load (std::memory_order_relaxed);
}

void ToggleParameter::setValue (float newValue)
{
    const auto snapped = newValue >= 0.5f ? 1.0f : 0.0f;
    value.store (snapped, std::memory_order_relaxed);

    if (snapped != newValue)
    {
        // Marked after the value is stored, so the release and acquire pair lets the echo read
        // that value or a newer one. Setting 0.3 stores 0 and marks; setting 1 does not.
        hostHoldsOtherValue.store (true, std::memory_order_release);
        echo->request();
    }

    valueChanged (snapped >= 0.5f);
}

void ToggleParameter::echoSnappedValue()
{
    // Cleared before the value is read, so a set arriving during the send marks it again.
    if (!hostHoldsOtherValue.exchange (false, std::memory_order_acquire))
        return;

    beginChangeGesture();
    sendValueChangedMessageToListeners (getValue());
    endChangeGesture();
}
} // namespace velto
