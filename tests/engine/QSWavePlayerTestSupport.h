#pragma once

#include "QSSamplerTestSupport.h"

#include "engine/QSBusBuffer.h"
#include "engine/QSTempoManager.h"
#include "engine/QSTuningManager.h"
#include "engine/QSWavePlayer.h"

#include <cmath>
#include <functional>
#include <vector>

namespace qstest
{
/*
    Wave players rendered offline against sample files written into the fixture's scratch folder:
    two players of their own (outside the sampler's pool, so nothing else starts them), the
    sampler of the fixture as their environment, a tempo state at 120 bpm and 17 bus buffers.
    The sampler starts in memory mode with preloads and read buffers of 1000 frames.
*/
class WavePlayerFixture : public SamplerFixture
{
protected:
    static constexpr double rate = 48000.0;
    static constexpr int block = 64;
    static constexpr int smallReadSize = 1000;

    WavePlayerFixture()
    {
        sampler.setEngineMode (QSMPESampler::memoryMode);
        sampler.setPreloadBufferSize (smallReadSize);
        sampler.setReadBufferSize (smallReadSize);
        tempo.setSampleRate (rate);
        tempo.setBpm (120.0f);

        for (int bus = 0; bus < 17; ++bus)
        {
            buses.add (new QSBusBuffer (&tempo));
            buses.getLast()->prepare (block);
        }

        for (auto* p : { &player, &otherPlayer })
        {
            p->prepare (rate, block);
            p->getLoader().setReadBufferSize (smallReadSize);
        }
    }

    ~WavePlayerFixture() override
    {
        for (auto* p : { &player, &otherPlayer })
        {
            p->reset();
            p->getLoader().clearReadState();
        }
    }

    static SampleGenerator constant (float value)
    {
        return [value] (int, int) { return value; };
    }

    static SampleGenerator sine (double hz, double fileRate)
    {
        return [hz, fileRate] (int frame, int)
        { return (float) std::sin (juce::MathConstants<double>::twoPi * hz * (double) frame / fileRate); };
    }

    /** Writes the sample and loads a preset with one group holding the given sample elements. */
    void loadSample (const juce::String& file, double fileRate, int frames, const SampleGenerator& generator,
                     const juce::String& samples)
    {
        writeSample (file, fileRate, 2, frames, {}, generator);
        loadAndWait (presetWith (samples));
    }

    void start (QSWavePlayer& p, int note, int sampleIndex = 0, float velocity = 1.0f, double heldSeconds = 0.0)
    {
        p.startNote (note, velocity, juce::SynthesiserSound::Ptr (&sound (0, sampleIndex)), 0.0, ++counter, heldSeconds);
    }

    /** Waits (bounded) until the player's loader has no fill pending. */
    static bool waitForFill (QSWavePlayer& p)
    {
        for (int i = 0; i < 5000 && p.getLoader().isFillPending(); ++i)
        {
            p.getLoader().service(); // what the player does at its next block
            juce::Thread::sleep (1);
        }

        return !p.getLoader().isFillPending();
    }

    struct Rendered
    {
        std::vector<float> left, right;
        juce::AudioBuffer<float> host { 2, block };
    };

    /** Renders numSamples in blocks into the buses and collects bus 0. beforeBlock (sample
        offset) runs before each block; with pace set, each block first waits for the loader's
        fill, as a host's real-time pacing would give the pool its time. */
    Rendered render (QSWavePlayer& p, int numSamples, const std::function<void (int)>& beforeBlock = {}, bool pace = false)
    {
        Rendered r;

        for (int done = 0; done < numSamples; done += block)
        {
            if (beforeBlock)
                beforeBlock (done);

            if (pace)
                waitForFill (p);

            const auto n = juce::jmin (block, numSamples - done);
            r.host.clear();

            for (auto* bus : buses)
                bus->buffer.clear();

            p.renderNextBlock (r.host, buses, 0, n, nullptr);

            for (int j = 0; j < n; ++j)
            {
                r.left.push_back (buses[0]->buffer.getSample (0, j));
                r.right.push_back (buses[0]->buffer.getSample (1, j));
            }
        }

        return r;
    }

    /** The gain of one side of a centred pan: three equal-power pans at the middle. */
    float centreGain() const
    {
        const auto s = sampler.getSineValue (juce::MathConstants<float>::halfPi * 0.5f);
        return s * s * s;
    }

    QSTuningManager tuning;
    QSTempoManager tempo;
    juce::OwnedArray<QSBusBuffer> buses;
    QSWavePlayer player { &sampler, &tuning, &tempo, sampler.getThreadPool(), 1 };
    QSWavePlayer otherPlayer { &sampler, &tuning, &tempo, sampler.getThreadPool(), 2 };
    juce::int64 counter = 0;
};
} // namespace qstest
