#include "library/QSLibraryTestSupport.h"

#include "engine/QSSignalMeasures.h"
#include "support/QSProcessorRender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

/*
    A host prepares the processor on a thread of its own (a plug-in's message loop runs on
    another), while the message thread may be unloading one preset and loading the next. The
    preparation builds the voices' modulators and the groups' effect pools from the instrument
    that the load replaces; afterwards the instrument plays with its modulators at the prepared
    rate.
*/
namespace
{
/** A voice envelope that fades every note in over half a second; the second form adds modulators
    of both scopes that change nothing audible, so that consecutive loads replace one modulators
    section with another of a different shape. */
juce::String fadeInPreset (bool withSilentModulators)
{
    juce::String modulators = "<envelope scope=\"voice\" attack=\"0.5\" attackCurve=\"0\" sustain=\"1\" release=\"0.05\">"
                              "<binding level=\"group\" type=\"amp\" parameter=\"AMP_VOLUME\" groupIndex=\"0\" "
                              "modBehavior=\"multiply\"/></envelope>";

    if (withSilentModulators)
        modulators << "<lfo scope=\"voice\" frequency=\"3\"><binding level=\"group\" type=\"amp\" parameter=\"AMP_PAN\" "
                      "groupIndex=\"0\" modAmount=\"0\"/></lfo>"
                      "<lfo scope=\"global\" frequency=\"1\"><binding level=\"group\" type=\"amp\" parameter=\"AMP_PAN\" "
                      "groupIndex=\"0\" modAmount=\"0\"/></lfo>";

    return "<QuorelSampler><modulators>" + modulators
           + "</modulators><groups><group attack=\"0\" release=\"0.01\">"
             "<effects><effect type=\"lowpass\" frequency=\"18000\"/></effects>"
             "<sample path=\"Samples/tone.wav\" loNote=\"0\" hiNote=\"127\" rootNote=\"69\"/>"
             "</group></groups></QuorelSampler>";
}

class HostThreadPrepareTest : public qstest::LibraryTest
{
protected:
    HostThreadPrepareTest()
    {
        qstest::writeLibrarySine (folder.getChildFile ("Samples").getChildFile ("tone.wav"), 440.0, 3 * 44100);
        plainFile.replaceWithText (fadeInPreset (false));
        richerFile.replaceWithText (fadeInPreset (true));
    }

    /** Runs call on a thread of its own, as a host does, while this thread goes on serving
        messages; false when it has not returned within ten seconds. */
    static bool runOnAHostThread (const std::function<void()>& call)
    {
        std::atomic<bool> done { false };
        std::thread host (
            [&]
            {
                call();
                done = true;
            });

        const auto returned = qstest::pumpUntil ([&] { return done.load(); }, 10000);
        host.join();
        return returned;
    }

    juce::File folder = qstest::makeScratchFolder ("hostprepare");
    juce::File plainFile = folder.getChildFile ("Plain.qspreset");
    juce::File richerFile = folder.getChildFile ("Richer.qspreset");
};

TEST_F (HostThreadPrepareTest, PreparingOnAHostThreadWhileThePresetChangesLeavesItsModulatorsInPlace)
{
    ASSERT_TRUE (manager().openFile (juce::URL (plainFile), false, false, QSLoadOrigin::user).success);
    ASSERT_TRUE (waitForLoad());

    // The host prepares over and over, at two rates and block sizes, while the message thread
    // unloads each preset and loads the other through the library manager.
    std::atomic<bool> loadsDone { false };
    std::atomic<int> preparations { 0 };
    std::thread host (
        [&]
        {
            while (!loadsDone.load())
            {
                const auto odd = (preparations.load() & 1) != 0;
                processor->prepareToPlay (odd ? 48000.0 : qstest::libraryTestRate, odd ? 512 : qstest::libraryTestBlockSize);
                ++preparations;
                // Lets the message thread take the sampler between two preparations.
                std::this_thread::yield();
            }
        });

    constexpr int numLoads = 8;
    int loaded = 0;

    for (int round = 0; round < numLoads; ++round)
    {
        const auto& file = round % 2 == 0 ? richerFile : plainFile;

        if (!manager().openFile (juce::URL (file), false, false, QSLoadOrigin::user).success || !waitForLoad())
            break;

        ++loaded;
    }

    // Every load has had preparations beside it before the host stops.
    const auto preparedDuringLoads = preparations.load();
    loadsDone = true;
    host.join();

    ASSERT_EQ (loaded, numLoads);
    EXPECT_GT (preparedDuringLoads, 0);

    // The host's last preparation, at a rate that no modulator was built for, and its blocks.
    constexpr double hostRate = 96000.0;
    constexpr int hostBlock = 512;
    std::vector<float> out;

    ASSERT_TRUE (runOnAHostThread (
        [&]
        {
            processor->prepareToPlay (hostRate, hostBlock);
            juce::MidiBuffer noteOn;
            noteOn.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
            out = qstest::renderBlocks (*processor, { noteOn }, (int) (hostRate * 1.0) / hostBlock, hostBlock);
        }));

    // Half a second's fade at the host's rate: an eighth of a second in, the note stands at about
    // a quarter of its full level. Modulators left at an earlier rate would have faded in sooner
    // (44.1 kHz: half way up), missing ones not at all.
    const auto early = qsmeasure::rms (out, (size_t) (hostRate * 0.1), (size_t) (hostRate * 0.05));
    const auto full = qsmeasure::rms (out, (size_t) (hostRate * 0.75), (size_t) (hostRate * 0.2));
    ASSERT_GT (full, 0.01) << "the note was not heard after the host's preparation";
    EXPECT_GT (early / full, 0.15);
    EXPECT_LT (early / full, 0.38) << "the voices' fade-in ran at another rate than the host prepared";
}
} // namespace
