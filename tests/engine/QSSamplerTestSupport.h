#pragma once

#include <cmath>

#include "QSWaveCacheTestSupport.h"

#include "engine/QSMPESampler.h"
#include "engine/QSWaveCache.h"
#include "model/QSGroup.h"
#include "model/QSInstrument.h"
#include "model/QSLibraryServices.h"
#include "processor/QSEngineStatistics.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>

namespace qstest
{
/** Collects loading messages. */
class CollectingLibraryServices : public QSLibraryServices
{
public:
    void addLoadingMessage (const juce::String& message) override { messages.add (message); }
    juce::String resolveAssetPath (const juce::String&) const override { return {}; }

    juce::StringArray messages;
};

/*
    An instrument loaded from inline preset XML, with a sampler, a sample-file registry over a
    scratch folder the test writes its samples into, and a sample load that does what the library
    manager's does: it opens every waiting sound's file and hands the readable ones to the sampler.
*/
class SamplerFixture : public ::testing::Test
{
protected:
    SamplerFixture()
    {
        owner.setFolders (folder, folder, {});
        environment.waveCache = &cache;
        environment.getSampleFolder = [this] { return folder; };
        environment.sampler = &sampler;
        environment.beginSampleLoad = [this]
        {
            ++sampleLoads;
            loadWaitingSounds();
        };
        instrument.setLibraryServices (&services);
        instrument.setSoundEnvironment (environment);
        instrument.refreshSectionTrees();
    }

    ~SamplerFixture() override
    {
        // As the library manager unloads: the voices stop first, so no player asks for another
        // streaming fill from a file the registry is about to delete.
        sampler.turnOffAllVoices (false);
        instrument.unloadPreset();
        sampler.clearSounds();
        cache.clear();
    }

    /** Loads the preset; the sounds wait in allSounds until loadWaitingSounds. */
    void load (const juce::String& xml)
    {
        instrument.unloadPreset();
        instrument.loadFromValueTree (juce::ValueTree::fromXml (xml));
    }

    /** Attaches the files of the waiting sounds and adds the readable ones to the sampler. */
    void loadWaitingSounds()
    {
        auto waiting = instrument.getAllSounds();

        for (auto* sound : waiting)
        {
            sound->reloadPath();

            if (sound->isFileLoaded())
            {
                sampler.addSound (sound);
                instrument.getAllSounds().removeObject (sound);
            }
        }
    }

    /** Loads the preset and its sounds and waits for every file's information to arrive. */
    void loadAndWait (const juce::String& xml)
    {
        load (xml);
        loadWaitingSounds();
        waitForFileInfo();
    }

    void waitForFileInfo()
    {
        EXPECT_TRUE (qstest::pumpUntil (
            [this]
            {
                for (auto* group : instrument.getGroups())
                    for (auto* sound : group->getSamples())
                        if (sound->isFileLoaded() && !sound->isFileInfoReady())
                            return false;
                return true;
            }));
    }

    QSSamplerSound& sound (int groupIndex = 0, int sampleIndex = 0)
    {
        return *instrument.getGroups()[groupIndex]->getSamples()[sampleIndex];
    }

    QSGroup& group (int index = 0) { return *instrument.getGroups()[index]; }

    juce::ValueTree groupsNode() { return instrument.getGroupsTree(); }
    juce::ValueTree groupNode (int index = 0) { return groupsNode().getChild (index); }

    juce::File writeSample (const juce::String& name, double rate, int channels, int frames,
                            const juce::StringPairArray& metadata = {},
                            const qstest::SampleGenerator& generator = qstest::rampValue)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (qstest::writeSampleFile (file, rate, channels, frames, generator, metadata));
        return file;
    }

    juce::File folder = qstest::makeScratchFolder ("sampler");
    qstest::TestWaveCacheOwner owner;
    QSWaveCache cache { owner };
    QSEngineStatistics statistics;
    QSMPESampler sampler { nullptr, &instrument, &statistics, nullptr, nullptr };
    juce::UndoManager undoManager;
    CollectingLibraryServices services;
    QSInstrument instrument { &undoManager, juce::ValueTree ("QuorelSampler") };
    QSSamplerSoundEnvironment environment;
    int sampleLoads = 0;
};

/*
    A sampler prepared for blockSize-sample blocks at 44.1 kHz whose presets play "tone.wav", a
    two-second 440 Hz sine at half scale; presets finish loading as the library manager does.
*/
template <int blockSize>
class ToneSamplerFixture : public SamplerFixture
{
protected:
    static constexpr double sampleRate = 44100.0;

    static float sine440 (int frame, int)
    {
        return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * frame / sampleRate);
    }

    ToneSamplerFixture()
    {
        writeSample ("tone.wav", sampleRate, 1, (int) sampleRate * 2, {}, sine440);
        sampler.prepareToPlay (sampleRate, blockSize);
        sampler.rebuildEffectsAndModulators();
    }

    void loadPreset (const juce::String& xml)
    {
        loadAndWait (xml);
        sampler.initBuffersIfNeeded();
        sampler.presetLoadingCompleted();
    }
};

/** A preset with one group holding the given children, with attributes for <groups> and <group>. */
inline juce::String presetWith (const juce::String& groupChildren, const juce::String& groupAttributes = {},
                                const juce::String& groupsAttributes = {})
{
    return "<QuorelSampler><groups " + groupsAttributes + "><group " + groupAttributes + ">" + groupChildren
           + "</group></groups></QuorelSampler>";
}
} // namespace qstest
