#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velto::test
{
/** A top-level window at the screen's corner that shows the editor as a host's window would. */
inline std::unique_ptr<juce::Component> makeEditorWindow (juce::Component& editor)
{
    auto window = std::make_unique<juce::Component>();
    window->setOpaque (true);
    window->addAndMakeVisible (editor);
    window->setBounds (editor.getLocalBounds());
    window->addToDesktop (0);
    window->setVisible (true);
    window->toFront (true);
    return window;
}
} // namespace velto::test
