/*
 * Saves the state of one processor as a binary block, gives it to another processor (or back to
 * the same one) and checks that the instrument, its settings and its sound come back. The fixture
 * writes a small preset with two knobs, opens it, and offers helpers that make a second processor,
 * save its state and wait for its load. Further tests call the state methods from separate
 * threads, before and during a load, to check that these calls return without the message thread
 * and that knob moves end in the right instrument. The remaining tests hand over malformed blocks,
 * and states whose library paths belong to another system, a removed temporary folder or a folder
 * that is gone. Loads finish only while the message thread is pumped, so the order of saving,
 * handing over, pumping and checking matters in each test.
 */
#include "library/QSLibraryTestSupport.h"

#include "core/QSFileUtilities.h"
#include "core/QSIdentifiers.h"
#include "support/QSProcessorRender.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

/*
    Host state as a host meets it: a project saves the block of one processor and hands it to a
    fresh one, which must play the same instrument with the same settings; broken blocks leave
    the instrument that plays alone.
*/
namespace
{
using namespace QSIdentifiers;

/** A knob on the group's volume and one on the cutoff of the group's low-pass filter. */
const juce::String knobsPreset = R"(<QuorelSampler>
  <ui><tab>
    <labeled-knob label="Level" minValue="0" maxValue="1" value="1">
      <binding level="group" type="amp" parameter="AMP_VOLUME" groupIndex="0" translation="linear"
               translationOutputMin="0" translationOutputMax="1"/>
    </labeled-knob>
    <labeled-knob label="Cutoff" minValue="200" maxValue="8000" value="6000">
      <binding level="group" type="effect" parameter="FX_FILTER_FREQUENCY" groupIndex="0" effectIndex="0"
               translation="linear" translationOutputMin="200" translationOutputMax="8000"/>
    </labeled-knob>
  </tab></ui>
  <groups>
    <group attack="0" release="0.01">
      <effects><effect type="lowpass" frequency="6000"/></effects>
      <sample path="Samples/tone.wav" loNote="0" hiNote="127" rootNote="69"/>
    </group>
  </groups>
</QuorelSampler>)";

// Fixture for the tests that need the two-knob preset on disk. It adds nothing to the processor
// the base class supplies until openPreset() runs, so a test may first prepare further files.
class HostStateTest : public qstest::LibraryTest
{
protected:
    // The sine has the pitch of the preset's rootNote: note 69 is 440 Hz in standard tuning, so a
    // played frequency near 440 shows that the sample was found and mapped. The preset names it as
    // Samples/tone.wav, so the wav must sit in that folder beside the preset file.
    HostStateTest()
    {
        qstest::writeLibrarySine (folder.getChildFile ("Samples").getChildFile ("tone.wav"), 440.0, 2 * 44100);
        presetFile.replaceWithText (knobsPreset);
    }

    // Returns once the load is complete and the messages that follow it have had 50 ms to run, so
    // a state saved next is that of a settled instrument. The ASSERT macros need a function
    // returning void, which is why success is not given back to the caller.
    void openPreset()
    {
        QSLogger::getInstance()->setThreshold (QSLogger::levelDebug);
        ASSERT_TRUE (manager().openFile (juce::URL (presetFile), false, false, QSLoadOrigin::user).success);
        ASSERT_TRUE (waitForLoad());
        qstest::pumpFor (50);
    }

    // Gives a processor that is prepared but has loaded nothing, still inside its start-up period
    // as long as no messages are pumped. Rate and block size are the shared test constants, which
    // the sample-by-sample comparison with the fixture's processor relies on. The caller ends it
    // with dropFreshProcessor().
    static std::unique_ptr<QSAudioProcessor> makeFreshProcessor()
    {
        auto fresh = std::make_unique<QSAudioProcessor>();
        fresh->setNonRealtime (true);
        fresh->prepareToPlay (qstest::libraryTestRate, qstest::libraryTestBlockSize);
        // The host-state lines are written at the debug level.
        QSLogger::getInstance()->setThreshold (QSLogger::levelDebug);
        return fresh;
    }

    // All three conditions are needed: a preset is present, the status says complete, and no
    // loading is under way. They may still hold from an earlier load, so a test that replaces a
    // loaded instrument first waits for a value of the new one, or unloads before it hands the
    // block over. Gives false after ten seconds.
    static bool waitForLoadOf (QSAudioProcessor& p)
    {
        auto& s = p.fileManager.getLoadingState();
        return qstest::pumpUntil (
            [&] { return s.isPresetLoaded() && s.status.load() == QSSampleLoadingState::statusComplete && !s.isLoading(); },
            10000);
    }

    // Playback resources go first, then the preset, then the object itself. The pointer is taken
    // by reference and is null afterwards, so references made from it must not be used past this
    // call.
    static void dropFreshProcessor (std::unique_ptr<QSAudioProcessor>& p)
    {
        p->releaseResources();
        p->fileManager.unloadPreset (true, true);
        p.reset();
    }

    // Index 0 is Level and 1 is Cutoff, in the order of knobsPreset. The returned tree shares its
    // node with the instrument, so setting a property on it changes the instrument. A load may
    // bring a new tree, so tests call this again in place of keeping the result, unless they mean
    // to watch the old one.
    static juce::ValueTree knob (QSAudioProcessor& p, int index)
    {
        return p.instrument.getUiTree().getChildWithName (tab).getChild (index);
    }

    /** Notes and a controller-74 sweep; the message thread runs after each block, as it would
        between a host's blocks, so the learnt controller reaches the knob in both processors alike. */
    static std::vector<float> performance (QSAudioProcessor& p)
    {
        // Collects the output of all 120 blocks one after another, so two runs can be compared
        // index by index.
        std::vector<float> out;
        const auto block = qstest::libraryTestBlockSize;

        for (int b = 0; b < 120; ++b)
        {
            juce::MidiBuffer midi;

            // Notes start at blocks 0, 30, 60 and 90 as 57, 60, 63 and 66, with velocities 60, 70,
            // 80 and 90. Each is released 25 blocks later by the same arithmetic: at block 55, 57
            // + 30 / 10 is 60 again. The notes must match, or one would go on sounding.
            if (b % 30 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 57 + b / 10, (juce::uint8) (60 + b / 3)), 3);
            if (b % 30 == 25)
                midi.addEvent (juce::MidiMessage::noteOff (1, 57 + (b - 25) / 10), 5);
            // The sweep runs at blocks 2, 8, 14 and so on with values 10, 40, 70, 100, then 130 %
            // 128 = 2. Successive values differ by 30 modulo 128, so no step repeats the one
            // before it; the wait for a changed knob below depends on that.
            if (b % 6 == 2)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, (b * 5) % 128), 0);

            // Copied before rendering, because the controller may move the knob as soon as
            // messages run; read later, it could already be the new value and the wait would see
            // no change.
            const auto before = knob (p, 1)[value];
            const auto rendered = qstest::renderBlocks (p, { midi }, 1, block);
            out.insert (out.end(), rendered.begin(), rendered.end());

            // However busy the machine, the next block starts once the knob has the controller's
            // value (each sweep step moves it), as it would between a host's blocks.
            if (b % 6 == 2)
            {
                // The result is not asserted: after five seconds the run goes on, and a knob that
                // did not follow shows up in the comparison of the two outputs.
                qstest::pumpUntil ([&] { return knob (p, 1)[value] != before; }, 5000);
                qstest::pumpFor (10);
            }
        }

        return out;
    }

    // Saves on the calling thread. Tests use it from the message thread and start a thread of
    // their own where the other path is meant.
    static juce::MemoryBlock stateOf (QSAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    // Declared before presetFile, which is built from it; members are initialised in the order of
    // their declaration.
    juce::File folder = qstest::makeScratchFolder ("hoststate");
    juce::File presetFile = folder.getChildFile ("Knobs.qspreset");
};

TEST_F (HostStateTest, FreshProcessorGivenTheBlockInItsStartupPeriodPlaysTheSameInstrument)
{
    openPreset();
    auto& a = *processor;

    // What a musician did before saving the project.
    a.beginMidiLearn (knob (a, 1), QSAudioProcessor::midiLearnControl);
    // Learning is completed by a controller that arrives in rendered audio, so one block carrying
    // controller 74 is enough to bind it to the cutoff knob. The test must then wait until
    // learning is over, or the save could miss the binding.
    qstest::renderBlocks (a, { qstest::makeMidi ({ { juce::MidiMessage::controllerEvent (1, 74, 100), 0 } }) }, 1,
                          qstest::libraryTestBlockSize);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return !a.isMidiLearnActive(); }));

    // Settings that live outside the preset's own knobs. 432 differs from the 440 that a state
    // carries when the tuning is untouched, so finding it in the second processor shows it came
    // from the block.
    a.tuningManager.setA4Frequency (432.0f);
    a.velocityPreprocessor.setDrive (0.5f);
    a.velocityPreprocessor.setOutLow (20);
    a.setTimbreMin (0.25f);
    a.setPressureSensitivity (40.0f);

    // Parameter 2 drives the Level knob and parameter 3 the Cutoff knob. Level runs from 0 to 1,
    // so the normalised 0.5 is also the knob's value; the save waits until the message thread has
    // written it into the tree.
    auto* level = a.getParameters()[2];
    level->setValueNotifyingHost (0.5f);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return std::abs ((double) knob (a, 0)[value] - 0.5) < 1.0e-6; }));

    const auto block = stateOf (a);
    // The block's header, a magic number and a length, takes eight bytes, so anything longer holds
    // some document text.
    ASSERT_GT (block.getSize(), 8u);

    auto fresh = makeFreshProcessor();
    auto& b = *fresh;
    // The checks that follow hold only inside the start-up period, and no messages have been
    // pumped since the processor was made. Should the period already be over, the test stops here
    // and does not report misleading failures.
    ASSERT_FALSE (b.isStartupPeriodOver());
    b.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_TRUE (qstest::currentLogText().contains ("setStateInformation(): We are still in the embargo stage."));
    EXPECT_FALSE (b.fileManager.getLoadingState().isPresetLoaded()) << "nothing loads inside the start-up period";
    EXPECT_TRUE (stateOf (b) == block) << "a host that saves before the load keeps the block it gave";

    ASSERT_TRUE (waitForLoadOf (b));
    qstest::pumpFor (50);
    EXPECT_TRUE (b.isStartupPeriodOver());
    EXPECT_EQ (b.fileManager.getCurrentPresetUrl(), juce::URL (presetFile));
    EXPECT_FALSE (b.fileManager.getLoadingState().libraryMissing.load());

    // Names are compared as well as values, since a parameter could hold the right number while
    // being tied to another knob.
    for (int i = 0; i < QSAudioProcessor::numHostParameters; ++i)
    {
        EXPECT_EQ (b.getParameters()[i]->getName (64), a.getParameters()[i]->getName (64)) << i;
        EXPECT_FLOAT_EQ (b.getParameters()[i]->getValue(), a.getParameters()[i]->getValue()) << i;
    }

    EXPECT_FLOAT_EQ (b.tuningManager.getA4Frequency(), 432.0f);
    EXPECT_FLOAT_EQ (b.velocityPreprocessor.getDrive(), 0.5f);
    EXPECT_EQ (b.velocityPreprocessor.getOutLow(), 20);
    EXPECT_FLOAT_EQ (b.getTimbreMin(), 0.25f);
    EXPECT_FLOAT_EQ (b.getPressureSensitivity(), 40.0f);

    // Both start from the same saved settings and get identical MIDI, so only a setting lost on
    // the way can part them. The sweep ends on the same controller value in both runs: block 116
    // gives 580 % 128 = 68.
    const auto fromA = performance (a);
    const auto fromB = performance (b);
    ASSERT_EQ (fromA.size(), fromB.size());
    // Without this, two silent outputs would count as equal.
    EXPECT_GT (qsmeasure::peak (fromA), 0.05f);

    double largest = 0.0;
    for (size_t i = 0; i < fromA.size(); ++i)
        largest = std::max (largest, (double) std::abs (fromA[i] - fromB[i]));

    EXPECT_LT (largest, 1.0e-5) << "the same MIDI gives the same samples";
    EXPECT_EQ ((double) knob (b, 1)[value], (double) knob (a, 1)[value]) << "the learnt controller moved B's knob too";

    dropFreshProcessor (fresh);
}

TEST_F (HostStateTest, PresetDocumentCarriesNoUnderscoreAttributeAtAnyDepth)
{
    openPreset();
    manager().setSamplePath (folder.getFullPathName());
    // Knob 1's first child is its binding, three levels below the root's ui element. An underscore
    // attribute put there shows whether stripping reaches deep elements or just the root.
    knob (*processor, 1).getChild (0).setProperty ("_note", "x", nullptr);

    // With true, the document is the host's and keeps the underscore attributes; with false it is
    // a preset document and must have none. Checking the first form proves that there was
    // something to strip.
    const auto hostState = manager().createStateXml (true);
    ASSERT_NE (hostState, nullptr);
    EXPECT_TRUE (hostState->hasAttribute ("_samplePath"));
    EXPECT_EQ (hostState->getStringAttribute ("_tuningA69Frequency"), "440");

    const auto presetDocument = manager().createStateXml (false);
    ASSERT_NE (presetDocument, nullptr);
    int seen = 0;
    // Held in a std::function because a lambda cannot call itself by name. Captured by reference,
    // it visits an element's attributes and then each child in turn.
    std::function<void (const juce::XmlElement&)> check = [&] (const juce::XmlElement& e)
    {
        ++seen;
        for (int i = 0; i < e.getNumAttributes(); ++i)
            EXPECT_FALSE (e.getAttributeName (i).startsWithChar ('_')) << e.getTagName() << " " << e.getAttributeName (i);
        for (auto* child : e.getChildIterator())
            check (*child);
    };
    check (*presetDocument);
    // Guards against a walk that saw next to nothing and so passed. Of the twelve elements in
    // knobsPreset, the root and the two levels under it make five (root, ui, groups, tab, group),
    // so more than five means the knobs or something as deep was reached.
    EXPECT_GT (seen, 5);
}

TEST_F (HostStateTest, StateAskedForOnAHostThreadIsTheMessageThreadsLatestCopy)
{
    openPreset();
    const auto onMessageThread = stateOf (*processor);

    juce::MemoryBlock onHostThread;
    std::atomic<bool> done { false };
    std::thread host (
        [&]
        {
            processor->getStateInformation (onHostThread);
            done = true;
        });
    // Messages keep running while the other thread asks, and the join comes after the flag, so the
    // block is fully written before it is compared.
    ASSERT_TRUE (qstest::pumpUntil ([&] { return done.load(); }));
    host.join();
    EXPECT_TRUE (onHostThread == onMessageThread);

    // A change the message thread has made is in the state a host thread asks for next, with
    // no tick in between.
    knob (*processor, 0).setProperty (value, 0.25, nullptr);
    // This thread is joined without pumping, so the call has to answer without help from the
    // message thread, and the new knob value must already be within its reach.
    juce::MemoryBlock copy;
    std::thread later ([&] { processor->getStateInformation (copy); });
    later.join();
    const auto xml = juce::AudioProcessor::getXmlFromBinary (copy.getData(), (int) copy.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->toString().contains ("value=\"0.25\""));
}

namespace
{
/** The block with the knobs of knobsPreset at other values. */
juce::MemoryBlock withKnobValues (const juce::MemoryBlock& block, double level, double cutoff)
{
    // The block must be a state of knobsPreset: its elements are followed without null checks, and
    // the knobs are found by position, Level at 0 and Cutoff at 1. Values are in the knob's own
    // range, not normalised.
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    auto* tabElement = xml->getChildByName ("ui")->getChildByName ("tab");
    tabElement->getChildElement (0)->setAttribute ("value", level);
    tabElement->getChildElement (1)->setAttribute ("value", cutoff);
    juce::MemoryBlock changed;
    juce::AudioProcessor::copyXmlToBinary (*xml, changed);
    return changed;
}

/** Runs call on a thread of its own; false when it has not returned within five seconds (the
    thread is then left to finish before the test ends). */
bool returnsOnAHostThread (std::function<void()> call)
{
    std::atomic<bool> done { false };
    std::thread host (
        [&]
        {
            call();
            done = true;
        });

    // The caller spins here and dispatches no messages. A call that needs the message thread
    // therefore cannot return in time, which is exactly what the tests want to find out, and
    // nothing queued for that thread runs between the calls made inside.
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (!done && juce::Time::getMillisecondCounter() < deadline)
        std::this_thread::yield();

    // Read before the join, so a call that finishes only after the deadline still counts as held
    // up.
    const bool returned = done;
    host.join();
    return returned;
}

/** Asks a host thread for the state and hands over another while the message thread is inside a
    load (the instrument-changed news comes from within it), and waits for both there. */
struct HostCallsDuringALoad : QSFileManager::Listener
{
    QSAudioProcessor& processor;
    juce::MemoryBlock toHandOver, saved;
    // Counts the notifications, so that the exchange takes place at the first one only.
    int calls = 0;
    bool returned = false;
    // The first four host parameters, read right after the hand-over; 2 is Level and 3 is Cutoff.
    std::array<float, 4> valuesAfter {};

    explicit HostCallsDuringALoad (QSAudioProcessor& p) : processor (p) { }

    void instrumentChanged() override
    {
        if (calls++ > 0)
            return;

        // Runs inside the load and blocks it until the other thread is finished. That thread saves
        // first, while the block being loaded is the latest, and then hands over the next one; in
        // the other order the save would give back the block just handed over.
        returned = returnsOnAHostThread (
            [this]
            {
                processor.getStateInformation (saved);
                processor.setStateInformation (toHandOver.getData(), (int) toHandOver.getSize());

                for (size_t i = 0; i < valuesAfter.size(); ++i)
                    valuesAfter[i] = processor.getParameters()[(int) i]->getValue();
            });
    }
};
} // namespace

TEST_F (HostStateTest, HostThreadIsNeverHeldUpByALoadOnTheMessageThread)
{
    openPreset();
    const auto block = stateOf (*processor);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return processor->isStartupPeriodOver(); }));

    // The listener has to be in place before the block is handed over and is removed straight
    // after, so this relies on the load giving its notification within setStateInformation() when
    // that is called on the message thread after the start-up period.
    HostCallsDuringALoad host (*processor);
    host.toHandOver = withKnobValues (block, 0.3, 2150.0);
    manager().addListener (&host);
    processor->setStateInformation (block.getData(), (int) block.getSize());
    manager().removeListener (&host);

    ASSERT_TRUE (host.returned) << "a host thread waited for the message thread's load";
    EXPECT_TRUE (host.saved == block) << "the block loading stands in for the instrument";

    // The second block's own values at once, in its own ranges: cutoff 2150 of 200..8000 is 0.25.
    EXPECT_NEAR (host.valuesAfter[2], 0.3f, 1.0e-5f);
    EXPECT_NEAR (host.valuesAfter[3], 0.25f, 1.0e-5f);

    // The second block is loaded later, by pumping. Its cutoff is awaited before the loading state
    // is read, because that state may still describe the block loaded first.
    ASSERT_TRUE (qstest::pumpUntil ([&] { return std::abs ((double) knob (*processor, 1)[value] - 2150.0) < 1.0e-6; }, 10000))
        << "the block handed over during the load was never loaded";
    ASSERT_TRUE (waitForLoadOf (*processor));
    EXPECT_NEAR (processor->getParameters()[3]->getValue(), 0.25f, 1.0e-5f);
}

TEST_F (HostStateTest, BlockHandedOverReadsBackAtOnceAndMovesNothingOfTheInstrumentPlaying)
{
    openPreset();
    const auto block = stateOf (*processor);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return processor->isStartupPeriodOver(); }));

    // Two pairs that share no value with each other or with the preset, so each reading tells
    // which block it came from. Cutoff 4100 lies in the middle of 200..8000: 3900 / 7800 = 0.5.
    const auto first = withKnobValues (block, 0.1, 7000.0);
    const auto second = withKnobValues (block, 0.6, 4100.0);
    juce::MemoryBlock savedAtOnce;

    // Both blocks are handed over while the message thread waits, so neither can be loaded in
    // between and the second meets the first still pending.
    ASSERT_TRUE (returnsOnAHostThread (
        [&]
        {
            processor->setStateInformation (first.getData(), (int) first.getSize());
            processor->setStateInformation (second.getData(), (int) second.getSize());
            processor->getStateInformation (savedAtOnce);
        }));

    EXPECT_TRUE (savedAtOnce == second);
    EXPECT_NEAR (processor->getParameters()[2]->getValue(), 0.6f, 1.0e-5f);
    EXPECT_NEAR (processor->getParameters()[3]->getValue(), 0.5f, 1.0e-5f);

    // Taking the block's values is no move of the instrument still playing.
    for (int i = 0; i < QSAudioProcessor::numHostParameters; ++i)
        EXPECT_FALSE (processor->parameterMovesPending[(size_t) i].load()) << i;

    // The second replaced the first whole: the first is never loaded.
    int sawFirst = 0;
    // The condition doubles as a probe: at each poll it notes whether the cutoff stands at the
    // first block's 7000, and it ends the wait at the second block's 4100.
    ASSERT_TRUE (qstest::pumpUntil (
        [&]
        {
            sawFirst += std::abs ((double) knob (*processor, 1)[value] - 7000.0) < 1.0e-6 ? 1 : 0;
            return std::abs ((double) knob (*processor, 1)[value] - 4100.0) < 1.0e-6;
        },
        10000));
    ASSERT_TRUE (waitForLoadOf (*processor));
    EXPECT_EQ (sawFirst, 0);
    EXPECT_NEAR ((double) knob (*processor, 0)[value], 0.6, 1.0e-6);
    EXPECT_NEAR (processor->getParameters()[3]->getValue(), 0.5f, 1.0e-5f);
}

namespace
{
/** The normalised value of each host parameter that a block's own tree gives. */
std::array<float, QSAudioProcessor::numHostParameters> parameterValuesOf (const juce::MemoryBlock& block)
{
    // Reads the values through the same description of parameters the processor offers, without
    // loading anything, so a saved block can be judged apart from the instrument that is playing.
    std::array<float, QSAudioProcessor::numHostParameters> values {};
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());

    if (xml == nullptr)
    {
        // No normalised value is negative, so an unreadable block fails every comparison with a
        // clear number and nothing is dereferenced.
        values.fill (-1.0f);
        return values;
    }

    const auto slots = QSAudioProcessor::describeHostParameters (juce::ValueTree::fromXml (*xml));

    for (size_t i = 0; i < values.size(); ++i)
        values[i] = slots[i].getNormalisedValue();

    return values;
}
} // namespace

// A host that restores a project saves it again later, once the block has loaded, and its knob
// moves on either side of the restore must end where they belong: those made before it were
// the replaced instrument's and are gone for good; those made after it are the restored
// block's and stay in the tree, the parameters and every later save.
TEST_F (HostStateTest, HostMovesAroundARestoreEndInTheLoadedInstrumentAsTheyDidInTheBlock)
{
    openPreset();
    const auto block = stateOf (*processor);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return processor->isStartupPeriodOver(); }));

    // Level 0.3, cutoff 2150 (0.25 of 200..8000).
    const auto restored = withKnobValues (block, 0.3, 2150.0);
    auto* level = processor->getParameters()[2];
    auto* cutoff = processor->getParameters()[3];
    // Keeps the node of the instrument playing now, not a copy of its value, so a move wrongly
    // written into that instrument would be seen here.
    const auto playingCutoff = knob (*processor, 1);
    juce::MemoryBlock savedAtOnce;

    ASSERT_TRUE (returnsOnAHostThread (
        [&]
        {
            // Three steps whose order is the point: moves to 0.9 that belong to the old
            // instrument, the restore, then a cutoff move that belongs to the restored one. A save
            // at once must therefore give Level 0.3 from the block and Cutoff 0.75 from the later
            // move.
            level->setValueNotifyingHost (0.9f);
            cutoff->setValueNotifyingHost (0.9f);
            processor->setStateInformation (restored.getData(), (int) restored.getSize());
            cutoff->setValueNotifyingHost (0.75f);
            processor->getStateInformation (savedAtOnce);
        }));

    EXPECT_NEAR (parameterValuesOf (savedAtOnce)[2], 0.3f, 1.0e-5f);
    EXPECT_NEAR (parameterValuesOf (savedAtOnce)[3], 0.75f, 1.0e-5f);

    // A tick of the move drain may come before the load: the move is the block's, and the
    // instrument still playing never takes it.
    processor->applyPendingParameterMoves();
    // Still the preset's 6000. The move before the restore would have made it 200 + 0.9 * 7800 =
    // 7220, and the one after it 6050.
    EXPECT_NEAR ((double) playingCutoff[value], 6000.0, 1.0e-6);

    // Loaded, with the move made after the restore written into its tree (0.75 is 6050).
    ASSERT_TRUE (qstest::pumpUntil (
        [&]
        {
            // Level comes straight from the block's text, while the cutoff is worked out from a
            // normalised float, 200 + 0.75 * 7800 = 6050, and is compared with a wider tolerance.
            return std::abs ((double) knob (*processor, 0)[value] - 0.3) < 1.0e-6
                   && std::abs ((double) knob (*processor, 1)[value] - 6050.0) < 1.0e-3;
        },
        10000))
        << "level " << knob (*processor, 0)[value].toString() << ", cutoff " << knob (*processor, 1)[value].toString();
    ASSERT_TRUE (waitForLoadOf (*processor));
    // A move still pending could change the tree after the checks. Waiting until all flags are
    // clear makes the later save and the knob values final.
    ASSERT_TRUE (qstest::pumpUntil (
        [&]
        {
            for (int i = 0; i < QSAudioProcessor::numHostParameters; ++i)
                if (processor->parameterMovesPending[(size_t) i].load())
                    return false;
            return true;
        }));

    juce::MemoryBlock savedLater;
    ASSERT_TRUE (returnsOnAHostThread ([&] { processor->getStateInformation (savedLater); }));
    const auto later = parameterValuesOf (savedLater);
    EXPECT_NEAR (later[2], 0.3f, 1.0e-5f);
    EXPECT_NEAR (later[3], 0.75f, 1.0e-5f);
    EXPECT_NEAR (level->getValue(), 0.3f, 1.0e-5f);
    EXPECT_NEAR (cutoff->getValue(), 0.75f, 1.0e-5f);
    EXPECT_NEAR ((double) knob (*processor, 0)[value], 0.3, 1.0e-6);
    EXPECT_NEAR ((double) knob (*processor, 1)[value], 6050.0, 1.0e-3);
}

TEST_F (HostStateTest, SecondStateAfterTheStartupPeriodLoadsFromAHostThread)
{
    openPreset();
    const auto block = stateOf (*processor);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return processor->isStartupPeriodOver(); }));

    // Unloading first makes the wait below meaningful: a preset can be present again only if the
    // block brought it. The join runs no messages, so the call has to return on its own and the
    // load follows in the wait.
    manager().unloadPreset (true, true);
    std::thread host ([&] { processor->setStateInformation (block.getData(), (int) block.getSize()); });
    host.join();
    ASSERT_TRUE (waitForLoadOf (*processor));
    EXPECT_EQ (manager().getCurrentPresetUrl(), juce::URL (presetFile));
    EXPECT_NEAR (playedFrequency(), 440.0, 2.0);
}

//==============================================================================
// Blocks a host may hand over that are not a state: logged, and the instrument stays.

struct BadBlockCase
{
    // Also becomes the end of the test's name, so it must be unique within the table and hold only
    // characters googletest accepts there, which excludes spaces.
    const char* name;
    // Called in the test body, so the block is built when its case runs and not when the table is
    // registered.
    std::function<juce::MemoryBlock()> make;
};

// googletest finds this through the type's namespace and prints the case by name; without it a
// failure would show the raw bytes of the struct.
void PrintTo (const BadBlockCase& c, std::ostream* os)
{
    *os << c.name;
}

// Writes the layout of JUCE's XML blocks: magic number, length, UTF-8 text and a closing zero
// byte. The length is taken as given and not checked against the text, which lets a case claim one
// that does not fit.
juce::MemoryBlock blockWith (juce::uint32 magic, juce::uint32 length, const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    out.writeInt ((int) length);
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

/** The same with text given as bytes, for texts that are no UTF-8. */
juce::MemoryBlock blockWithBytes (const std::string& bytes)
{
    // The header is correct and the length true, so the text itself is the only thing left to
    // reject. A std::string carries the bytes unchanged, whatever they are.
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) bytes.size());
    out.write (bytes.data(), bytes.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// A well-formed document, used where just the header is at fault, so a rejection cannot be put
// down to the text.
const juce::String validDocument = "<?xml version=\"1.0\"?><QuorelSampler/>";

class HostStateBadBlockTest : public HostStateTest, public ::testing::WithParamInterface<BadBlockCase>
{
};

TEST_P (HostStateBadBlockTest, IsLoggedAndTheInstrumentStays)
{
    openPreset();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return processor->isStartupPeriodOver(); }));
    // The log may already hold lines from opening the preset; the search starts from this length
    // so that only text written afterwards counts.
    const auto before = qstest::currentLogText().length();

    const auto block = GetParam().make();
    processor->setStateInformation (block.getData(), (int) block.getSize());
    // Gives a load that was wrongly queued time to happen before the preset and the pitch are
    // checked.
    qstest::pumpFor (150);

    EXPECT_TRUE (qstest::currentLogText().substring (before).contains (
        "setStateInformation(): Unable to get XML from binary data. Not storing the data or anything"));
    EXPECT_FALSE (manager().hasPendingHostState());
    EXPECT_EQ (manager().getCurrentPresetUrl(), juce::URL (presetFile));
    EXPECT_NEAR (playedFrequency(), 440.0, 2.0);
}

// The cases go from the outside in: a block that is too short, a header with a wrong magic number,
// a zero length or one that is negative as a signed number, then text that is no XML, is broken
// UTF-8, or has another root element. All must end in the same log line and leave the preset
// playing.
INSTANTIATE_TEST_SUITE_P (
    Blocks, HostStateBadBlockTest,
    ::testing::Values (BadBlockCase { "EightBytes",
                                      []
                                      {
                                          // The header claims 30 bytes of text. With no text the
                                          // block has nine bytes, and cutting the closing zero
                                          // leaves the bare header of eight.
                                          auto b = blockWith (0x21324356, 30, {});
                                          b.setSize (8);
                                          return b;
                                      } },
                       BadBlockCase { "WrongMagic", []
                                      { return blockWith (0x21324357, (juce::uint32) validDocument.length(), validDocument); } },
                       BadBlockCase { "LengthZero", [] { return blockWith (0x21324356, 0, validDocument); } },
                       BadBlockCase { "TopBitSet", [] { return blockWith (0x21324356, 0x80000010u, validDocument); } },
                       BadBlockCase { "NotXml", [] { return blockWith (0x21324356, 20, "this is no document!"); } },
                       // Lead bytes that claim followers the text does not have: the parser
                       // would read past its end.
                       BadBlockCase { "LeadBytesWithoutFollowers",
                                      [] { return blockWithBytes ("<QuorelSampler></" + std::string (16, '\xf0') + ">"); } },
                       // A document that parses, but whose name is no UTF-8 (an overlong "/").
                       BadBlockCase { "OverlongSequence", [] { return blockWithBytes ("<QuorelSampler name=\"\xc0\xaf\"/>"); } },
                       BadBlockCase { "WrongRoot",
                                      []
                                      {
                                          // Correct in header, length and syntax, so the root's
                                          // name is the sole reason to refuse it.
                                          const juce::String text = "<?xml version=\"1.0\"?><SomethingElse a=\"1\"/>";
                                          return blockWith (0x21324356, (juce::uint32) text.length(), text);
                                      } }),
    [] (const ::testing::TestParamInfo<BadBlockCase>& caseInfo) { return std::string (caseInfo.param.name); });

// Text between a state's elements means nothing to the instrument; a block holding it still loads,
// and the block read back (written on one line) is whole.
TEST_F (HostStateTest, TextBetweenElementsIsDroppedAndTheStateLoadsAndReadsBack)
{
    openPreset();
    auto xml = juce::AudioProcessor::getXmlFromBinary (stateOf (*processor).getData(), (int) stateOf (*processor).getSize());
    ASSERT_NE (xml, nullptr);
    // 3300 is not the preset's 6000, so finding it after the load shows that the block was read
    // and not just the preset file it names.
    xml->getChildByName ("ui")->getChildByName ("tab")->getChildElement (1)->setAttribute ("value", 3300.0);
    xml->insertChildElement (juce::XmlElement::createTextElement ("loose text"), 0);
    xml->getChildByName ("groups")->insertChildElement (juce::XmlElement::createTextElement ("more"), 0);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return processor->isStartupPeriodOver(); }));

    // Written with line endings: the one-line writer is the one that cannot take it.
    const auto text = xml->toString();
    const auto block = blockWith (0x21324356, (juce::uint32) text.getNumBytesAsUTF8(), text);
    // Nothing is loaded when the block arrives, so the address, knob and pitch checked at the end
    // can come from this block alone.
    manager().unloadPreset (true, true);
    juce::MemoryBlock readBack;
    ASSERT_TRUE (returnsOnAHostThread (
        [&]
        {
            processor->setStateInformation (block.getData(), (int) block.getSize());
            processor->getStateInformation (readBack);
        }));

    const auto back = juce::AudioProcessor::getXmlFromBinary (readBack.getData(), (int) readBack.getSize());
    ASSERT_NE (back, nullptr);
    // JUCE counts text as a child element, so the text put before the group would make this two;
    // one means only the group is left.
    EXPECT_EQ (back->getChildByName ("groups")->getNumChildElements(), 1);
    EXPECT_FALSE (back->getAllSubText().contains ("loose text"));

    ASSERT_TRUE (waitForLoadOf (*processor));
    EXPECT_EQ (manager().getCurrentPresetUrl(), juce::URL (presetFile));
    EXPECT_NEAR ((double) knob (*processor, 1)[value], 3300.0, 1.0e-6);
    EXPECT_NEAR (playedFrequency(), 440.0, 2.0);
}
} // namespace

//==============================================================================
// States saved on other systems and states whose temporary folder has gone.

namespace
{
/** The block of the fixture's state with its "_" paths replaced. */
juce::MemoryBlock editedState (QSFileManager& m, const juce::StringPairArray& attributes)
{
    // Starts from a genuine host state, so everything except the given attributes is as the
    // processor saves it. An attribute that exists is replaced, one that does not is added.
    auto xml = m.createStateXml (true);

    for (const auto& key : attributes.getAllKeys())
        xml->setAttribute (key, attributes[key]);

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

struct RelocationCase
{
    const char* name;
    // The marker <L> stands for this system's library folder, which is known only when the test
    // runs.
    juce::String given;
    juce::String expectedBelowLibrary; // empty: unchanged
};

void PrintTo (const RelocationCase& c, std::ostream* os)
{
    *os << c.name;
}

class RelocationTest : public qstest::LibraryTest, public ::testing::WithParamInterface<RelocationCase>
{
};

// Works on path text alone; no preset is opened and the paths need not exist. The base class
// supplies the manager and its library folder.
TEST_P (RelocationTest, PathsOfOtherSystemsMoveIntoThisLibraryFolder)
{
    const auto& c = GetParam();
    const auto library = manager().getLibraryFolderPath();
    ASSERT_TRUE (library.isNotEmpty());
    const auto given = c.given.replace ("<L>", library);
    const auto relocated = manager().relocateLibraryPath (given);

    // The unchanged result is compared with the path after <L> was filled in. Otherwise the part
    // below the library folder is expected with forward slashes, whichever separators the given
    // path used.
    if (c.expectedBelowLibrary.isEmpty())
        EXPECT_EQ (relocated, given);
    else
        EXPECT_EQ (relocated, library + "/" + c.expectedBelowLibrary);
}

// In the first six cases the part up to and including the Sample Libraries folder gives way to
// this library folder, so a backslashed path ending in Tones\a.wav becomes Tones/a.wav below it.
// Letter case, the slash before a drive letter and an older folder layout must not prevent that.
// The last three hold no foreign library folder to replace and stay as they are.
INSTANTIATE_TEST_SUITE_P (
    Paths, RelocationTest,
    ::testing::Values (
        RelocationCase { "WindowsRoaming",
                         "C:\\Users\\bob\\AppData\\Roaming\\Tenvorick\\QuorelSampler\\Sample Libraries\\Tones\\a.wav",
                         "Tones/a.wav" },
        RelocationCase { "WindowsRoamingOtherCase",
                         "c:\\users\\Bob\\appdata\\roaming\\tenvorick\\quorelsampler\\sample libraries\\Tones", "Tones" },
        RelocationCase { "WindowsFileUrlPath",
                         "/C:/Users/bob/AppData/Roaming/Tenvorick/QuorelSampler/Sample Libraries/Tones/x.qspreset",
                         "Tones/x.qspreset" },
        RelocationCase { "Mac", "/Users/ann/Music/Audio Music Apps/Tenvorick/QuorelSampler/Sample Libraries/Tones", "Tones" },
        RelocationCase { "OtherLinuxUser", "/home/eve/.config/Tenvorick/QuorelSampler/Sample Libraries/Tones/S/a.wav",
                         "Tones/S/a.wav" },
        RelocationCase { "OlderLinuxFolder", "/home/eve/.config/QuorelSampler/Sample Libraries/Tones", "Tones" },
        RelocationCase { "AlreadyInsideThisLibraryFolder", "<L>/Tones/a.wav", {} },
        RelocationCase { "ElsewhereOnTheDisk", "/opt/samples/Tones/a.wav", {} },
        RelocationCase { "WindowsPathOutsideTheLibraries", "C:\\Users\\bob\\Documents\\Tones\\a.wav", {} }),
    [] (const ::testing::TestParamInfo<RelocationCase>& caseInfo) { return std::string (caseInfo.param.name); });
} // namespace

TEST_F (HostStateTest, StateOfAnotherWindowsUserPlaysFromThisLibraryFolder)
{
    // The library as this user has it, inside this user's library folder.
    const auto tones = libraryFolder().getChildFile ("Tones");
    // The same preset exists twice, here and in the fixture's own folder. The checks on sample
    // path and address at the end tell which of the two was loaded.
    qstest::writeLibrarySine (tones.getChildFile ("Samples").getChildFile ("tone.wav"), 440.0, 2 * 44100);
    tones.getChildFile ("Knobs.qspreset").replaceWithText (knobsPreset);
    openPreset();

    juce::StringPairArray attributes;
    // The three attributes give the place in two forms, a plain path with backslashes and file
    // URLs with %20 for the space; both forms have to lead to the same local folder.
    attributes.set ("_samplePath", "C:\\Users\\bob\\AppData\\Roaming\\Tenvorick\\QuorelSampler\\Sample Libraries\\Tones");
    attributes.set ("_libraryUrl",
                    "file:///C:/Users/bob/AppData/Roaming/Tenvorick/QuorelSampler/Sample%20Libraries/Tones/Knobs.qspreset");
    attributes.set ("_libraryCanonicalUrl",
                    "file:///C:/Users/bob/AppData/Roaming/Tenvorick/QuorelSampler/Sample%20Libraries/Tones/Knobs.qspreset");
    const auto block = editedState (manager(), attributes);

    auto fresh = makeFreshProcessor();
    fresh->setStateInformation (block.getData(), (int) block.getSize());
    ASSERT_TRUE (waitForLoadOf (*fresh));

    EXPECT_EQ (fresh->fileManager.getSamplePath(), tones);
    EXPECT_EQ (fresh->fileManager.getCurrentPresetUrl(), juce::URL (tones.getChildFile ("Knobs.qspreset")));
    EXPECT_EQ (fresh->fileManager.getNumMissingSamples(), 0);
    EXPECT_FALSE (fresh->fileManager.getLoadingState().libraryMissing.load());
    dropFreshProcessor (fresh);
}

TEST_F (HostStateTest, StateWhoseTemporaryFolderIsGoneIsUnpackedAgainFromItsArchive)
{
    // A library that an earlier run played from an archive, in a temporary folder since removed.
    const auto source = folder.getChildFile ("TonesSource");
    qstest::writeLibrarySine (source.getChildFile ("Samples").getChildFile ("tone.wav"), 440.0, 2 * 44100);
    source.getChildFile ("Knobs.qspreset").replaceWithText (knobsPreset);
    const auto archive = folder.getChildFile ("Tones.qslibrary");
    {
        // The inner scope closes the output stream, so the archive is complete on disk before a
        // processor opens it.
        juce::ZipFile::Builder builder;
        for (const auto& entry : juce::RangedDirectoryIterator (source, true, "*", juce::File::findFiles))
            builder.addFile (entry.getFile(), 9, "Tones/" + entry.getFile().getRelativePathFrom (source));
        // Entries are stored under a top folder, as in Tones/Samples/tone.wav. After unpacking,
        // the sample path must lead to Samples/tone.wav directly, which is checked below.
        juce::FileOutputStream out (archive);
        ASSERT_TRUE (builder.writeToStream (out, nullptr));
    }

    openPreset();
    const auto gone = getTemporaryFolder().getChildFile ("temp_0123abcd");
    // The folder must really be absent, or the state would simply load from it and nothing would
    // be unpacked.
    ASSERT_FALSE (gone.exists());

    juce::StringPairArray attributes;
    attributes.set ("_samplePath", gone.getFullPathName());
    attributes.set ("_libraryUrl", juce::URL (gone.getChildFile ("Knobs.qspreset")).toString (false));
    // The canonical address names the archive while the other two attributes point into the lost
    // folder, so it is the one lead from which the library can be restored.
    attributes.set ("_libraryCanonicalUrl", juce::URL (archive).toString (false));
    const auto block = editedState (manager(), attributes);

    auto fresh = makeFreshProcessor();
    fresh->setStateInformation (block.getData(), (int) block.getSize());
    ASSERT_TRUE (waitForLoadOf (*fresh));

    const auto unpacked = fresh->fileManager.getSamplePath();
    EXPECT_NE (unpacked, gone);
    // The new folder has the same kind of name but is not the old one, and the preset's address
    // has to move along with it.
    EXPECT_TRUE (unpacked.getFileName().startsWith ("temp_")) << unpacked.getFullPathName();
    EXPECT_TRUE (unpacked.getChildFile ("Samples/tone.wav").existsAsFile());
    EXPECT_EQ (fresh->fileManager.getCurrentPresetUrl(), juce::URL (unpacked.getChildFile ("Knobs.qspreset")));
    EXPECT_EQ (fresh->fileManager.getNumMissingSamples(), 0);
    EXPECT_FALSE (fresh->fileManager.getLoadingState().libraryMissing.load());
    dropFreshProcessor (fresh);
}

TEST_F (HostStateTest, StateWhoseLibraryFolderIsGoneSearchesNothingAroundItAndAsksForIt)
{
    // The library's parent holds presets of its own: had the parent been listed (it may be the
    // home folder, a share or "/"), they would be offered as the library's.
    const auto parent = folder.getChildFile ("Parent");
    ASSERT_TRUE (parent.getChildFile ("Deeper").createDirectory());
    ASSERT_TRUE (parent.getChildFile ("Other.qspreset").replaceWithText (knobsPreset));
    ASSERT_TRUE (parent.getChildFile ("Deeper").getChildFile ("Another.qspreset").replaceWithText (knobsPreset));
    const auto gone = parent.getChildFile ("Tones");
    openPreset();

    juce::StringPairArray attributes;
    attributes.set ("_samplePath", gone.getFullPathName());
    attributes.set ("_libraryUrl", juce::URL (gone.getChildFile ("Knobs.qspreset")).toString (false));
    attributes.set ("_libraryCanonicalUrl", juce::URL (gone).toString (false));
    const auto block = editedState (manager(), attributes);

    auto fresh = makeFreshProcessor();
    qstest::RecordingDialogs freshDialogs;
    // Set before the block is handed over, so the question about the missing library goes to the
    // recorder whenever the load asks it.
    fresh->fileManager.setDialogs (&freshDialogs);
    fresh->setStateInformation (block.getData(), (int) block.getSize());
    ASSERT_TRUE (waitForLoadOf (*fresh));

    // Other.qspreset and Deeper/Another.qspreset do exist on disk, so an empty list shows that
    // neither the parent nor its subfolder was searched.
    EXPECT_TRUE (fresh->fileManager.getLibraryPresetList().isEmpty());
    EXPECT_FALSE (fresh->fileManager.hasNextPreset());
    EXPECT_TRUE (fresh->fileManager.getLoadingState().libraryMissing.load());
    ASSERT_TRUE (qstest::pumpUntil ([&] { return !freshDialogs.missingLibraries.isEmpty(); }));
    EXPECT_EQ (freshDialogs.missingLibraries[0], juce::URL (gone));
    // The recorder is a local object that the manager only points to, so it is detached before the
    // processor is unloaded and destroyed.
    fresh->fileManager.setDialogs (nullptr);
    dropFreshProcessor (fresh);
}

TEST_F (HostStateTest, StateWhoseLibraryIsNowhereLoadsWithTheLibraryMissing)
{
    openPreset();
    juce::StringPairArray attributes;
    attributes.set ("_samplePath", "/nowhere/Tones");
    attributes.set ("_libraryUrl", "file:///nowhere/Tones/Knobs.qspreset");
    attributes.set ("_libraryCanonicalUrl", "file:///nowhere/Tones");
    const auto block = editedState (manager(), attributes);

    auto fresh = makeFreshProcessor();
    fresh->setStateInformation (block.getData(), (int) block.getSize());
    // A missing library does not count as a failed load: the state itself is enough to complete
    // it, and the loss is reported through libraryMissing.
    ASSERT_TRUE (waitForLoadOf (*fresh));
    EXPECT_TRUE (fresh->fileManager.getLoadingState().libraryMissing.load());
    // knobsPreset names a single sample, so one missing sample means that the whole set is
    // missing.
    EXPECT_EQ (fresh->fileManager.getNumMissingSamples(), 1);
    dropFreshProcessor (fresh);
}
