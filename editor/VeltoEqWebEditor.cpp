#include "editor/VeltoEqWebEditor.h"

#include "processor/VeltoLmAudioProcessor.h"

VeltoEqWebEditor::VeltoEqWebEditor (VeltoLmAudioProcessor& processor)
    : juce::AudioProcessorEditor (processor), processorRef (processor)
{
    setSize (1100, 750);
}

VeltoEqWebEditor::~VeltoEqWebEditor() = default;

void VeltoEqWebEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1c1f24));
    g.setColour (juce::Colours::white);
    g.drawText ("Velto EQ", getLocalBounds(), juce::Justification::centred);
}
