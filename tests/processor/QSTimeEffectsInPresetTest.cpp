/*
 * Loads a small preset with effects on the instrument and on its one group, builds an effect chain
 * from each, and checks that both chains alter a sine, keep the preset's order and, for the
 * instrument's chain, take up later edits of the tree. Data runs from XML to the instrument model,
 * to effect settings, to rebuild and prepare, and then to processing. Both chains are given the
 * same tempo manager, which a musical delay time needs before it can become a number of samples.
 */
#include "QSTimeEffectTestSupport.h"

#include "core/QSIdentifiers.h"
#include "engine/QSTempoManager.h"
#include "model/QSGroup.h"
#include "model/QSInstrument.h"
#include "processor/effects/QSChorusProcessor.h"
#include "processor/effects/QSDelayProcessor.h"
#include "processor/effects/QSEffectChain.h"
#include "processor/effects/QSPhaserProcessor.h"

#include <gtest/gtest.h>

namespace
{
// Delay and chorus stand in opposite order in the two lists, so the name checks below tell preset
// order from a fixed one.
const char* const preset = R"(<QuorelSampler>
  <effects>
    <effect type="chorus" mix="0.7"/>
    <effect type="phaser" centerFrequency="900"/>
    <effect type="delay" delayTimeFormat="musical_time" delayTime="7" wetLevel="0.6"/>
  </effects>
  <groups>
    <group>
      <effects>
        <effect type="delay" delayTime="0.125"/>
        <effect type="chorus"/>
      </effects>
    </group>
  </groups>
</QuorelSampler>)";

// Gives the mean absolute change per sample. The chain works in place, so each block's input is
// written afresh and the reference is computed again from the same formula. The phase runs on
// across blocks, which keeps their seams free of jumps. The 25600 frames last about 0.53 s at 48
// kHz, longer than the 0.16 s and 0.125 s delays, so delayed sound has time to appear.
double soundDifference (QSEffectChain& chain)
{
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    double difference = 0.0;

    for (int block = 0; block < 100; ++block)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (channel, i, (float) (0.4 * std::sin (0.03 * (block * 256 + i))));

        chain.process (buffer, midi, nullptr);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 256; ++i)
            {
                const float sample = buffer.getSample (channel, i);
                EXPECT_TRUE (std::isfinite (sample));
                difference += std::abs (sample - 0.4 * std::sin (0.03 * (block * 256 + i)));
            }
    }

    return difference / (100 * 256 * 2);
}
} // namespace

// The instrument's own effects and a group's effects become chains of the factory's processors
// that sound, follow edits of the preset tree, and find the host tempo for musical times.
TEST (TimeEffectsInPreset, InstrumentAndGroupChainsSoundAndFollowThePresetTree)
{
    juce::UndoManager undoManager;
    QSInstrument instrument (&undoManager, juce::ValueTree ("QuorelSampler"));
    instrument.refreshSectionTrees();
    instrument.loadFromValueTree (juce::ValueTree::fromXml (preset));
    ASSERT_EQ (instrument.getEffectSettings().size(), 3u);
    ASSERT_EQ (instrument.getGroups().size(), 1);

    // Declared before the chains that receive its address, so it is destroyed after them.
    QSTempoManager tempo;
    tempo.setSampleRate (48000.0);
    tempo.setBpm (100.0f);

    QSEffectChain busChain (&tempo);
    busChain.rebuild (instrument.getEffectSettings());
    busChain.prepare (48000.0, 256, 2, false);
    ASSERT_EQ (busChain.getNumActive(), 3);
    EXPECT_EQ (busChain.getProcessor (0)->getName(), juce::String ("Chorus"));
    EXPECT_EQ (busChain.getProcessor (1)->getName(), juce::String ("Phaser"));
    EXPECT_EQ (busChain.getProcessor (2)->getName(), juce::String ("Delay"));

    // A 1/16 note at 100 beats per minute, plus half the default offset of -0.02 s on the left.
    auto* delay = dynamic_cast<QSDelayProcessor*> (busChain.getProcessor (2));
    ASSERT_NE (delay, nullptr);
    // A quarter note lasts 0.6 s, so a sixteenth is 0.15 s or 7200 samples; the 0.01 s shift adds
    // 480.
    EXPECT_FLOAT_EQ (delay->getTargetDelaySamples (0), 7680.0f);
    EXPECT_GT (soundDifference (busChain), 0.02);

    QSEffectChain::Settings groupSettings;

    for (const auto& setting : instrument.getGroups()[0]->getEffects())
        groupSettings.push_back (setting);

    QSEffectChain groupChain (&tempo);
    groupChain.rebuild (groupSettings);
    groupChain.prepare (48000.0, 256, 2, false);
    ASSERT_EQ (groupChain.getNumActive(), 2);
    EXPECT_EQ (groupChain.getProcessor (0)->getName(), juce::String ("Delay"));
    EXPECT_EQ (groupChain.getProcessor (1)->getName(), juce::String ("Chorus"));
    EXPECT_GT (soundDifference (groupChain), 0.02);

    // Editing the preset reaches the processors.
    auto effectsTree = instrument.getEffectSettings()[0]->getNode().getParent();
    // The tree handle shares its nodes with the settings, so the chain is not rebuilt and the
    // delay pointer taken earlier stays in use. The centre frequency of 30000 arrives limited to
    // 22000.
    effectsTree.getChild (0).setProperty (QSIdentifiers::mix, 0.25, nullptr);
    effectsTree.getChild (1).setProperty (QSIdentifiers::centerFrequency, 30000, nullptr);
    effectsTree.getChild (2).setProperty (QSIdentifiers::delayTimeFormat, "seconds", nullptr);
    EXPECT_FLOAT_EQ (dynamic_cast<QSChorusProcessor*> (busChain.getProcessor (0))->mix.load(), 0.25f);
    EXPECT_FLOAT_EQ (dynamic_cast<QSPhaserProcessor*> (busChain.getProcessor (1))->centreFrequency.load(), 22000.0f);
    EXPECT_EQ (delay->timeFormat.load(), 0);

    // Read as 7 seconds now, less half the offset on the right.
    soundDifference (busChain);
    // The run above is made for its side effect: blocks pass after the edit and before the target
    // is read. The result is 335520 samples.
    EXPECT_FLOAT_EQ (delay->getTargetDelaySamples (1), std::round (6.99f * 48000.0f));
}
