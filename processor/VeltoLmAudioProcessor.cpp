/*
 * Runs the equaliser as a plug-in: each audio block reads the current parameter values and hands
 * them to the engine, which processes the main bus with an optional side-chain. The values are
 * reached through cached atomic pointers, so the hand-over needs no lookup by name. Linear-phase
 * quality and mask live as properties of the state tree, and the tree callbacks mirror them into
 * atomics for the block path. A latency change noticed while processing is reported to the host
 * later, from the message thread. State is saved as XML, and a loaded state is upgraded before it
 * replaces the live tree.
 */
#include "processor/VeltoLmAudioProcessor.h"

#include "editor/VeltoEqWebEditor.h"
#include "processor/ParameterLayout.h"
#include "processor/PluginState.h"

#include <cmath>

namespace
{

// Switches arrive as floats, so 0.5 is the border: 0.49 is off, 0.5 is on.
bool isOn (float value) { return value >= 0.5f; }

// 0 dB gives 1, 20 dB gives 10 and -20 dB gives 0.1. From -100 dB downwards the result is exactly
// 0, so the bottom of the scale is true silence.
float decibelsToGain (float db) { return db > -100.0f ? std::pow (10.0f, 0.05f * db) : 0.0f; }

// 1.5 becomes 2 and -0.5 becomes -1; a plain cast would turn 0.999 into 0.
int roundHalfAway (float value) { return static_cast<int> (std::lround (value)); }
} // namespace

VeltoLmAudioProcessor::VeltoLmAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)),
      valueTreeState (*this, &undoManager, velto::parametersType, velto::createParameterLayout())
{
    undoManager.beginNewTransaction();
    // The block path and currentEqMode read only these pointers, so they are filled before the
    // host can prepare or process.
    refreshParameterPointers();
    bypassParameter = valueTreeState.getParameter ("global_bypass");
    // The reset comes before addListener, so it triggers no reload here; both linear-phase atomics
    // start at 0. It also comes before copyState, so that the default snapshot contains the reset
    // properties.
    velto::resetLinearPhaseState (valueTreeState.state, nullptr);
    valueTreeState.state.addListener (this);
    defaultSnapshot = valueTreeState.copyState();
}

VeltoLmAudioProcessor::~VeltoLmAudioProcessor()
{
    // The members are destroyed after this body, so the tree must stop calling back into this
    // object first.
    valueTreeState.state.removeListener (this);
}

const juce::String VeltoLmAudioProcessor::getName() const { return "Velto EQ"; }

void VeltoLmAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    auto channels = 1;

    // The engine is prepared for one or two channels, following the output bus; without an output
    // bus it stays at one.
    if (auto* output = getBus (false, 0))
        channels = juce::jlimit (1, 2, output->getNumberOfChannels());

    // Kept above zero because processBlock uses it as the chunk length and the side-chain copy as
    // its capacity.
    preparedBlockSize = std::max (1, samplesPerBlock);
    const juce::dsp::ProcessSpec spec { sampleRate, static_cast<juce::uint32> (preparedBlockSize),
                                        static_cast<juce::uint32> (channels) };

    // The last argument keeps the present allocation when it is large enough. Two channels are
    // held whatever the side-chain layout, since processChunk copies at most two.
    sidechainBuffer.setSize (2, preparedBlockSize, false, false, true);
    sidechainBuffer.clear();

    engine.prepare (spec);
    // Quality and mode go in after prepare and before the latency is read, because the latency
    // depends on both.
    engine.setLinearPhaseQuality (linearPhaseQuality.load (std::memory_order_relaxed));
    engine.setEqMode (currentEqMode());
    engine.prefetchCurrentMode();

    // Storing the value here keeps the next block from seeing a difference and scheduling an
    // update for a latency the host has just been told.
    reportedLatency.exchange (engine.latencySamples);
    setLatencySamples (reportedLatency.load());
}

void VeltoLmAudioProcessor::releaseResources() { engine.reset(); }

void VeltoLmAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Decaying filter tails reach denormal numbers, which many processors handle very slowly; they
    // are flushed to zero for this scope.
    const juce::ScopedNoDenormals noDenormals;
    const auto n = buffer.getNumSamples();

    // A host may hand over more than it promised in prepareToPlay; every buffer of the path is
    // sized for the promise, so a longer block runs as several of the prepared size.
    const auto chunkSize = preparedBlockSize > 0 ? preparedBlockSize : n;

    if (n <= chunkSize)
    {
        processChunk (buffer, 0, n);
        return;
    }

    // With 512 prepared, a block of 1200 runs as 512, 512 and 176 samples. Each chunk reads the
    // parameters anew.
    for (int start = 0; start < n; start += chunkSize)
        processChunk (buffer, start, std::min (chunkSize, n - start));
}

void VeltoLmAudioProcessor::processChunk (juce::AudioBuffer<float>& hostBuffer, int start, int n)
{
    // Refers to the host's own samples from start onwards, so everything written below lands in
    // the host's buffer without a copy back.
    juce::AudioBuffer<float> buffer (hostBuffer.getArrayOfWritePointers(), hostBuffer.getNumChannels(),
                                     start, n);

    auto scChannels = 0;
    auto scSamples = 0;

    if (auto* sidechainBus = getBus (true, 1); sidechainBus != nullptr && sidechainBus->getNumberOfChannels() > 0)
    {
        // The side-chain is copied out before the main output is touched, because the two can
        // share channels. With a mono main input and a stereo output, host channel 1 is both the
        // first side-chain channel and the right output, which is overwritten further down.
        const auto view = getBusBuffer (buffer, true, 1);
        scChannels = juce::jlimit (0, 2, view.getNumChannels());
        scSamples = std::min (sidechainBuffer.getNumSamples(), n);

        if (scChannels > 0 && scSamples > 0)
        {
            for (int ch = 0; ch < scChannels; ++ch)
                sidechainBuffer.copyFrom (ch, 0, view, ch, 0, scSamples);

            // One NaN or infinity inside a detector's recursive state would leave every band that
            // listens to the side-chain deaf for the rest of the session.
            EqualiserEngine::silenceNonFinite (sidechainBuffer, scChannels, scSamples);
        }
        else
        {
            // Both counts at zero make the engine call below pass no side-chain at all.
            scChannels = 0;
            scSamples = 0;
        }
    }

    auto mainBuffer = getBusBuffer (buffer, false, 0);
    const auto inChannels = getBus (true, 0) != nullptr ? getBus (true, 0)->getNumberOfChannels() : 0;

    // Output channels without an input of their own still hold side-chain or stale samples. Mono
    // in and stereo out copies left to right; other surplus channels are cleared.
    for (int ch = inChannels; ch < mainBuffer.getNumChannels(); ++ch)
    {
        if (inChannels == 1 && ch == 1)
            mainBuffer.copyFrom (1, 0, mainBuffer, 0, 0, n);
        else
            mainBuffer.clear (ch, 0, n);
    }

    // Written as a negation so that a NaN rate is turned away as well as zero. The coefficient
    // design below needs a real rate.
    if (! (getSampleRate() > 0.0))
        return;

    engine.setLinearPhaseQuality (linearPhaseQuality.load (std::memory_order_relaxed));
    engine.setEqMode (currentEqMode());
    handOverBandParameters();
    handOverGlobalParameters();

    if (scChannels > 0 && scSamples > 0)
    {
        juce::AudioBuffer<float> sidechain (sidechainBuffer.getArrayOfWritePointers(), scChannels, scSamples);
        engine.process (mainBuffer, &sidechain);
    }
    else
    {
        engine.process (mainBuffer, nullptr);
    }

    // Inverts the finished output, after the engine, so the detectors and filters work on the
    // original polarity.
    if (isOn (loadParameterValue (globalParameters.phaseInvert, 0.0f)))
        mainBuffer.applyGain (-1.0f);

    // The exchange stores the new latency and returns the old one, so a change schedules one
    // update and the following blocks none.
    if (reportedLatency.exchange (engine.latencySamples) != engine.latencySamples)
        triggerAsyncUpdate();
}

int VeltoLmAudioProcessor::currentEqMode() const
{
    return roundHalfAway (loadParameterValue (globalParameters.eqMode, 0.0f));
}

// Passes each band's values to the engine on every block, but recalculates only the bands whose
// values differ from the last hand-over.
void VeltoLmAudioProcessor::handOverBandParameters()
{
    const auto linear = loadParameterValue (globalParameters.eqMode, 0.0f) >= 0.5f;
    const auto legacyMask = linearPhaseLegacyMask.load (std::memory_order_relaxed);
    // Coefficients are designed for twice the host rate: 96000 Hz in a 48000 Hz session.
    const auto designRate = 2.0 * getSampleRate();

    for (size_t k = 0; k < bandParameters.size(); ++k)
    {
        const auto& p = bandParameters[k];
        auto* type = p.type.load (std::memory_order_relaxed);
        auto* freq = p.freq.load (std::memory_order_relaxed);
        auto* gain = p.gain.load (std::memory_order_relaxed);
        auto* q = p.q.load (std::memory_order_relaxed);
        auto* enabled = p.enabled.load (std::memory_order_relaxed);

        // These five are dereferenced directly below. A band that lacks one of them is skipped and
        // keeps its previous settings.
        if (type == nullptr || freq == nullptr || gain == nullptr || q == nullptr || enabled == nullptr)
            continue;

        // Bit k of the mask pauses the dynamics of band k + 1, in linear phase only. A mask of 5
        // (bits 0 and 2) pauses bands 1 and 3; in the other mode the mask has no effect.
        const auto legacyPaused = (legacyMask >> k) & 1u;
        const auto dynamicActive =
            isOn (loadParameterValue (p.dynamic, 0.0f)) && (!linear || legacyPaused == 0);

        auto& band = engine.bands[k];
        const auto changed = band.setParameters (
            static_cast<BandType> (static_cast<int32_t> (type->load (std::memory_order_relaxed))),
            isOn (enabled->load (std::memory_order_relaxed)), freq->load (std::memory_order_relaxed),
            gain->load (std::memory_order_relaxed), q->load (std::memory_order_relaxed),
            isOn (loadParameterValue (p.solo, 0.0f)),
            static_cast<int32_t> (loadParameterValue (p.slope, 0.0f)),
            static_cast<int32_t> (loadParameterValue (p.placement, 0.0f)),
            isOn (loadParameterValue (p.present, 0.0f)), dynamicActive, loadParameterValue (p.dynRange, 0.0f),
            loadParameterValue (p.dynThreshold, -24.0f), isOn (loadParameterValue (p.dynAuto, 0.0f)),
            isOn (loadParameterValue (p.dynUpward, 0.0f)), isOn (loadParameterValue (p.dynExt, 0.0f)));

        // A changed band also affects the overall gain and the linear-phase filter, so both are
        // marked for renewal.
        if (changed)
        {
            band.updateCoefficients (designRate);
            engine.autoGainDirty = true;
            engine.firRebuildPending = true;
        }
    }
}

// A pointer that is null leaves the engine's previous value in place. The character mode is
// rounded and then limited to 0 to 2, so the engine gets no index outside that range.
void VeltoLmAudioProcessor::handOverGlobalParameters()
{
    const auto& g = globalParameters;

    if (auto* v = g.inputGainL.load (std::memory_order_relaxed))
        engine.inputGain[0] = decibelsToGain (v->load (std::memory_order_relaxed));
    if (auto* v = g.inputGainR.load (std::memory_order_relaxed))
        engine.inputGain[1] = decibelsToGain (v->load (std::memory_order_relaxed));
    if (auto* v = g.outputGainL.load (std::memory_order_relaxed))
        engine.outputGain[0] = decibelsToGain (v->load (std::memory_order_relaxed));
    if (auto* v = g.outputGainR.load (std::memory_order_relaxed))
        engine.outputGain[1] = decibelsToGain (v->load (std::memory_order_relaxed));
    if (auto* v = g.globalBypass.load (std::memory_order_relaxed))
        engine.globalBypass.store (isOn (v->load (std::memory_order_relaxed)));
    if (auto* v = g.autoGain.load (std::memory_order_relaxed))
        engine.autoGainEnabled = isOn (v->load (std::memory_order_relaxed));
    if (auto* v = g.characterMode.load (std::memory_order_relaxed))
        engine.characterMode = juce::jlimit (0, 2, roundHalfAway (v->load (std::memory_order_relaxed)));
}

void VeltoLmAudioProcessor::handleAsyncUpdate()
{
    // Every mode or quality change changes the latency, so this follows each switch: the
    // buffers the new path writes first can be made resident before it gets to them.
    engine.prefetchCurrentMode();
    // Several triggers before this runs collapse into one call, so the latest stored latency is
    // read here and not one passed along.
    setLatencySamples (reportedLatency.load());
}

// Only linear phase reports a tail, twice its latency: 4800 samples at 48000 Hz give 0.2 seconds.
// Before a sample rate is known the answer is 0, which also avoids the division.
double VeltoLmAudioProcessor::getTailLengthSeconds() const
{
    const auto sampleRate = getSampleRate();

    if (globalParameters.eqMode.load() != nullptr &&
        isOn (loadParameterValue (globalParameters.eqMode, 0.0f)) && sampleRate > 0.0)
        return 2.0 * static_cast<double> (engine.getLinearPhaseLatency()) / sampleRate;

    return 0.0;
}

// Accepts mono to mono, stereo to stereo and mono to stereo, with one output bus and at most one
// extra input. Stereo to mono is refused, as is a layout without a main input, whose channel set
// matches neither.
bool VeltoLmAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.inputBuses.size() > 2 || layouts.outputBuses.size() != 1)
        return false;

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (! ((in == mono && out == mono) || (in == stereo && out == stereo) || (in == mono && out == stereo)))
        return false;

    if (layouts.inputBuses.size() >= 2)
    {
        const auto sidechain = layouts.getChannelSet (true, 1);

        // The side-chain's width is independent of the main bus, and hosts may leave it disabled.
        if (! (sidechain.isDisabled() || sidechain == mono || sidechain == stereo))
            return false;
    }

    return true;
}

juce::AudioProcessorParameter* VeltoLmAudioProcessor::getBypassParameter() const { return bypassParameter; }

juce::AudioProcessorEditor* VeltoLmAudioProcessor::createEditor()
{
    // The host takes ownership of the editor it is handed.
    return std::make_unique<VeltoEqWebEditor> (*this).release();
}

void VeltoLmAudioProcessor::updateTrackProperties (const TrackProperties& properties)
{
    trackName = properties.name.isNotEmpty() ? properties.name : juce::String();
}

// Looks up every parameter once by id and keeps the address of its live value. An unknown id
// yields null, which the hand-over methods check for. Runs at construction and again after a state
// is loaded.
void VeltoLmAudioProcessor::refreshParameterPointers()
{
    using namespace velto;

    const auto set = [this] (std::atomic<std::atomic<float>*>& field, const juce::String& id)
    { field.store (valueTreeState.getRawParameterValue (id), std::memory_order_relaxed); };

    for (int band = 1; band <= numBands; ++band)
    {
        // Ids count bands from 1, the array from 0.
        auto& p = bandParameters[static_cast<size_t> (band - 1)];
        set (p.present, bandPresentId (band));
        set (p.enabled, bandEnabledId (band));
        set (p.type, bandTypeId (band));
        set (p.freq, bandFreqId (band));
        set (p.gain, bandGainId (band));
        set (p.q, bandQId (band));
        set (p.solo, bandSoloId (band));
        set (p.slope, bandSlopeId (band));
        set (p.placement, bandPlacementId (band));
        set (p.dynamic, bandDynamicId (band));
        set (p.dynAuto, bandDynAutoId (band));
        set (p.dynUpward, bandDynUpwardId (band));
        set (p.dynExt, bandDynExtId (band));
        set (p.dynRange, bandDynRangeId (band));
        set (p.dynThreshold, bandDynThresholdId (band));
    }

    auto& g = globalParameters;
    set (g.inputGainL, "input_gain_l");
    set (g.inputGainR, "input_gain_r");
    set (g.outputGainL, "output_gain_l");
    set (g.outputGainR, "output_gain_r");
    set (g.phaseInvert, "phase_invert");
    set (g.eqMode, "eq_mode");
    set (g.globalBypass, "global_bypass");
    set (g.autoGain, "auto_gain");
    set (g.characterMode, "character_mode");
}

// Copies both properties from the root of the state tree. A missing property counts as 0 and a
// quality outside 0 to 2 is limited, so a damaged state cannot pass on an invalid index.
void VeltoLmAudioProcessor::reloadLinearPhaseSettings()
{
    const auto& state = valueTreeState.state;
    const auto quality = static_cast<int> (state.getProperty (velto::linearPhaseQualityProperty, 0));
    linearPhaseQuality.store (juce::jlimit (0, 2, quality), std::memory_order_relaxed);

    const auto mask = static_cast<juce::int64> (state.getProperty (velto::linearPhaseLegacyMaskProperty, 0));
    // Only the low 24 bits are kept, one per band: 0x1000003 becomes 3.
    linearPhaseLegacyMask.store (static_cast<uint32_t> (mask & 0xFFFFFF), std::memory_order_relaxed);
}

void VeltoLmAudioProcessor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // The listener also hears changes in child trees, so the tree is compared with the root before
    // the property name counts.
    if (tree == valueTreeState.state
        && (property == velto::linearPhaseLegacyMaskProperty
            || property == velto::linearPhaseQualityProperty))
        reloadLinearPhaseSettings();
}

// Replacing the whole tree sends no callback per property, so both settings are read again here.
void VeltoLmAudioProcessor::valueTreeRedirected (juce::ValueTree&) { reloadLinearPhaseSettings(); }

void VeltoLmAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = valueTreeState.copyState();

    if (auto xml = state.createXml())
    {
        // setStateInformation takes a missing version for a six-band state, so each saved state
        // must carry this attribute.
        xml->setAttribute (velto::schemaVersionAttribute, velto::currentSchemaVersion);
        copyXmlToBinary (*xml, destData);
    }
}

// Reads, checks and upgrades a separate tree first. Each early return comes before
// replaceLiveState, so data that is refused leaves the running state as it was.
void VeltoLmAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = velto::readStateXml (data, sizeInBytes);

    if (xml == nullptr || ! velto::isAcceptedStateRoot (*xml))
        return;

    auto tree = velto::makeParameterTree (*xml);

    if (! tree.isValid())
        return;

    // Asked of the XML before the upgrade, and needed again after the replacement.
    const auto sixBandState = xml->getStringAttribute (velto::schemaVersionAttribute).isEmpty();

    if (sixBandState)
        velto::upgradeSixBandState (tree);

    // Runs after the six-band upgrade, so it meets a tree that has already been upgraded.
    velto::migrateState (tree);
    velto::replaceLiveState (valueTreeState, tree);

    if (sixBandState)
    {
        // Marks bands 1 to 6 as present and the rest as absent. It goes through the live
        // parameters, so the host is notified of each.
        for (int band = 1; band <= velto::numBands; ++band)
            if (auto* present = valueTreeState.getParameter (velto::bandPresentId (band)))
                present->setValueNotifyingHost (band <= 6 ? 1.0f : 0.0f);
    }

    refreshParameterPointers();
}
