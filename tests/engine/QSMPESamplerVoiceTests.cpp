/*
 * Feeds MIDI blocks to a sampler built by a shared fixture and checks which wave players its
 * voices end up holding, with which sound, note and start number. Most tests load a small preset,
 * render blocks through processBlock and read the state back through helpers that walk the voices
 * or the player pool. Players keep sounding from one render to the next, so the expected counts
 * add up over a test until notes end or all voices are turned off. Start counters give the order
 * of starts, which the stealing, round robin and trigger checks rely on. Further tests call the
 * bus mix and the instrument volume directly, count allocations while rendering, and change the
 * sound list while a second thread renders.
 */
#include "QSAllocationCounter.h"
#include "QSSamplerTestSupport.h"

#include "core/QSIdentifiers.h"
#include "engine/QSBinding.h"

#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <thread>
#include <vector>

using qstest::presetWith;

namespace
{
// Also the size the fixture is instantiated with, so event offsets and piece boundaries in the
// tests are worked out from it.
constexpr int blockSize = 512;

/** What one player of a voice plays. */
struct Playing
{
    // Compared by address only. It is null when the player's sound is not a QSSamplerSound,
    // because playersOf fills it through a dynamic_cast.
    const QSSamplerSound* sound = nullptr;
    int note = -1;
    // Grows with each start: the first note of a fresh sampler gets 1 and the next 2. Sorting by
    // it gives the order in which players began, whatever voice they sit in.
    juce::int64 startCounter = 0;
    int playerNumber = 0;
};

/*
    A sampler prepared for 512-sample blocks at 44.1 kHz, whose presets play a two-second 440 Hz
    sine. The tests drive it with MIDI blocks and look at which players the voices hold.
*/
class QSMPESamplerVoiceTest : public qstest::ToneSamplerFixture<blockSize>
{
protected:
    // Called without arguments it simply advances the sampler by one empty block. A new
    // juce::AudioBuffer has undefined contents, so it is cleared before the sampler writes to it.
    juce::AudioBuffer<float> render (juce::MidiBuffer midi = {}, int numSamples = blockSize, int channels = 2)
    {
        juce::AudioBuffer<float> output (channels, numSamples);
        output.clear();
        sampler.processBlock (output, midi, numSamples);
        return output;
    }

    // All events sit at sample 0, and a MidiBuffer keeps events of equal time in the order they
    // were added, so the list order is the order in which the notes arrive. The velocity must be
    // above 0, since a note-on with velocity 0 counts as a note-off.
    static juce::MidiBuffer notesOn (std::initializer_list<int> notes, int velocity = 100, int channel = 1)
    {
        juce::MidiBuffer midi;
        for (auto note : notes)
            midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity), 0);
        return midi;
    }

    // The velocity here is the release velocity, which the release trigger test sets apart from
    // the note-on velocity.
    static juce::MidiBuffer notesOff (std::initializer_list<int> notes, int velocity = 64, int channel = 1)
    {
        juce::MidiBuffer midi;
        for (auto note : notes)
            midi.addEvent (juce::MidiMessage::noteOff (channel, note, (juce::uint8) velocity), 0);
        return midi;
    }

    static juce::MidiBuffer controller (int number, int value, int channel = 1)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, number, value), 0);
        return midi;
    }

    // Skips empty and free slots but keeps players in their release. The result follows the
    // voice's own player order, not the start order.
    static std::vector<Playing> playersOf (const QSMPESamplerVoice& voice)
    {
        std::vector<Playing> result;
        for (int i = 0; i < voice.getNumWavePlayers(); ++i)
            if (auto* player = voice.getWavePlayer (i); player != nullptr && !player->isFree())
                result.push_back ({ dynamic_cast<const QSSamplerSound*> (player->getSound().get()), player->getNote(),
                                    player->getStartCounter(), player->getPlayerNumber() });
        return result;
    }

    /** Every playing wave player of the note voices, in start order. */
    std::vector<Playing> notePlayers()
    {
        // Controller voices and the continuous voice are left out; tests about those use playersOf
        // on the voice or count the whole pool.
        std::vector<Playing> result;
        for (int v = 0; v < sampler.getNumNoteVoices(); ++v)
            for (const auto& p : playersOf (*sampler.getNoteVoiceUnlocked (v)))
                result.push_back (p);

        // Voices are walked by index, and a later note may sit in a lower voice, so the collected
        // list has to be sorted before front and back mean oldest and newest.
        std::sort (result.begin(), result.end(), [] (auto& a, auto& b) { return a.startCounter < b.startCounter; });
        return result;
    }

    /** Players whose note still sounds (not free, not in their release). */
    int soundingPlayers()
    {
        // Walks the sampler's whole player pool, so players of every kind of voice count. A player
        // that was cut with a fade is left out although it is still in use.
        int count = 0;
        for (int i = 0; i < sampler.getNumWavePlayers(); ++i)
            if (auto player = sampler.getWavePlayer (i);
                player != nullptr && !player->isFree() && player->getEnvelope().getState() != QSCurvedADSR::release)
                ++count;
        return count;
    }

    // Counts releasing players too. A drop in this number therefore means that a player was really
    // given back, not just that its note ended.
    int playersInUse()
    {
        int count = 0;
        for (int i = 0; i < sampler.getNumWavePlayers(); ++i)
            if (auto player = sampler.getWavePlayer (i); player != nullptr && !player->isFree())
                ++count;
        return count;
    }

    // Root note 69 is the 440 Hz of the tone, so that key plays it at its own pitch. The
    // attributes are added to the same element and must not repeat path, rootNote or release;
    // tests that need other values for these write the element out in full.
    static juce::String toneSample (const juce::String& attributes = {})
    {
        return "<sample path=\"tone.wav\" rootNote=\"69\" release=\"0\" " + attributes + "/>";
    }
};

TEST_F (QSMPESamplerVoiceTest, NoteStartsAPlayerOfTheMatchingSoundAtThePlayedNote)
{
    loadPreset (presetWith (toneSample ("loNote=\"60\" hiNote=\"72\"") + toneSample ("loNote=\"73\" hiNote=\"90\"")));
    ASSERT_EQ (sampler.getNumSounds(), 2);

    // Note 64 lies in the first range, 60 to 72, so only the first of the two sounds may start.
    render (notesOn ({ 64 }));
    auto players = notePlayers();
    ASSERT_EQ (players.size(), 1u);
    EXPECT_EQ (players[0].sound, &sound (0, 0));
    EXPECT_EQ (players[0].note, 64);
    EXPECT_EQ (players[0].startCounter, 1);
    EXPECT_EQ (sampler.lastNoteNumber.load(), 64);
    EXPECT_EQ (statistics.numNoteVoices.load(), 1);
    EXPECT_EQ (statistics.numWavePlayersInUse.load(), 1);

    render (notesOn ({ 80 }));
    players = notePlayers();
    // The first note was never released, so its player is still there and the new one comes second
    // in start order.
    ASSERT_EQ (players.size(), 2u);
    EXPECT_EQ (players[1].sound, &sound (0, 1));
    EXPECT_EQ (players[1].startCounter, 2);

    // A note no sound answers starts nothing.
    render (notesOn ({ 100 }));
    EXPECT_EQ (notePlayers().size(), 2u);
}

TEST_F (QSMPESamplerVoiceTest, TheOldestPlayerIsStolenWhenAllAreBusy)
{
    // Ten sounds answer every note: ten notes fill the pool of 100 players.
    juce::String samples;
    // Ten identical samples without a key range make each note take ten players, so 10 notes x 10
    // sounds give exactly 100.
    for (int i = 0; i < 10; ++i)
        samples += toneSample();
    loadPreset (presetWith (samples));

    // One note per block, so the players of note 40 get the lowest start counters, those of note
    // 41 the next, and so on.
    for (int note = 40; note < 50; ++note)
        render (notesOn ({ note }));

    ASSERT_EQ (playersInUse(), 100);
    auto before = notePlayers();
    ASSERT_EQ (before.size(), 100u);
    std::set<int> firstTen;
    // The list is in start order, so these are the players of note 40. Their numbers identify the
    // player objects themselves, which stay the same when a player is restarted for another note.
    for (int i = 0; i < 10; ++i)
        firstTen.insert (before[(size_t) i].playerNumber);

    // The eleventh note takes exactly the ten players that were started first.
    render (notesOn ({ 60 }));
    auto after = notePlayers();
    ASSERT_EQ (after.size(), 100u);
    std::set<int> newest;
    // The pool stays at 100, so the ten restarted players sort to the end as entries 90 to 99.
    // Their counters lie above 100 because the first ten notes already used up 1 to 100.
    for (size_t i = 90; i < 100; ++i)
    {
        EXPECT_EQ (after[i].note, 60);
        EXPECT_GT (after[i].startCounter, 100);
        newest.insert (after[i].playerNumber);
    }
    EXPECT_EQ (newest, firstTen);
    // The first voice held note 40, so it loses all ten of its players to the new note.
    EXPECT_EQ (playersOf (*sampler.getNoteVoiceUnlocked (0)).size(), 0u);

    // With one player free, the start takes that one rather than the oldest.
    auto freed = sampler.getWavePlayer (50);
    ASSERT_NE (freed, nullptr);
    const auto freedNumber = freed->getPlayerNumber();
    const auto oldestCounter = notePlayers().front().startCounter;
    // The owner is read before the stop, so the removal below does not depend on whether stopping
    // changes it. Without the removal the old voice could still list a player that is about to
    // start in another one.
    auto* owner = freed->getOwner();
    freed->stopNote (false);
    if (owner != nullptr)
        owner->removePlayer (freed.get());

    sampler.advanceRoundRobin (1);
    auto* voice = sampler.getNoteVoiceUnlocked (14);
    ASSERT_TRUE (voice->startWavePlayer (sound(), 70, 0.0, false, 0.0));
    // A voice appends the player it starts, so the last index is the new one.
    EXPECT_EQ (voice->getWavePlayer (voice->getNumWavePlayers() - 1)->getPlayerNumber(), freedNumber);
    // Had the oldest player been taken, the lowest counter would have risen.
    EXPECT_EQ (notePlayers().front().startCounter, oldestCounter);
}

TEST_F (QSMPESamplerVoiceTest, RoundRobinPlaysPositionsTwoThreeOne)
{
    // The first note plays position 2, the next position 3, and the third wraps round to position
    // 1.
    loadPreset (
        presetWith (toneSample ("seqPosition=\"1\"") + toneSample ("seqPosition=\"2\"") + toneSample ("seqPosition=\"3\""),
                    "seqMode=\"round_robin\" seqLength=\"3\""));

    std::vector<const QSSamplerSound*> order;

    for (const auto& chord :
         { std::initializer_list<int> { 60 }, std::initializer_list<int> { 61 }, std::initializer_list<int> { 62 } })
    {
        render (notesOn (chord));
        // The earlier notes are still playing, so only the last entry in start order belongs to
        // the note just sent.
        order.push_back (notePlayers().back().sound);
    }

    EXPECT_EQ (order, (std::vector<const QSSamplerSound*> { &sound (0, 1), &sound (0, 2), &sound (0, 0) }));

    // The same positions when the three notes arrive together as a chord.
    sampler.turnOffAllVoices (false);
    // Only the sampler's own list is emptied. The group still has its sounds, which is why they
    // can be fetched and added back in the same order.
    sampler.clearSounds();
    for (int i = 0; i < 3; ++i)
        sampler.addSound (&sound (0, i));

    // All three notes arrive at sample 0 of one block, so the order can only come out right if the
    // sequence advances once per note and not once per block.
    render (notesOn ({ 60, 61, 62 }));
    auto players = notePlayers();
    ASSERT_EQ (players.size(), 3u);
    EXPECT_EQ (players[0].sound, &sound (0, 1));
    EXPECT_EQ (players[1].sound, &sound (0, 2));
    EXPECT_EQ (players[2].sound, &sound (0, 0));
}

TEST_F (QSMPESamplerVoiceTest, FirstAndLegatoTriggersDependOnHeldKeys)
{
    // Neither sound has a key range, so only the trigger decides. The size checks below show that
    // a note starts one of the two and never both.
    loadPreset (presetWith (toneSample ("trigger=\"first\"") + toneSample ("trigger=\"legato\"")));
    const auto* first = &sound (0, 0);
    const auto* legato = &sound (0, 1);

    render (notesOn ({ 60 }));
    ASSERT_EQ (notePlayers().size(), 1u);
    EXPECT_EQ (notePlayers().back().sound, first);

    render (notesOn ({ 62 }));
    ASSERT_EQ (notePlayers().size(), 2u);
    EXPECT_EQ (notePlayers().back().sound, legato);
    EXPECT_EQ (notePlayers().back().note, 62);

    // Both keys go up here. With one still held, the next note would again be a legato one.
    render (notesOff ({ 60, 62 }));
    render (notesOn ({ 64 }));
    EXPECT_EQ (notePlayers().back().sound, first);
    EXPECT_EQ (notePlayers().back().note, 64);
}

TEST_F (QSMPESamplerVoiceTest, GlideTimeFollowsTheGlideModeAndLegato)
{
    // The expected glide times in seconds for a note struck with no key held, and for a second one
    // struck while the first is down.
    struct Case
    {
        const char* mode;
        float expectedFirst, expectedLegato;
    };

    for (const auto& c : { Case { "off", 0.0f, 0.0f }, Case { "legato", 0.0f, 0.5f }, Case { "always", 0.5f, 0.5f } })
    {
        SCOPED_TRACE (c.mode);
        // Leaves no key held from the previous case. Otherwise note 60 would count as legato, and
        // the \"legato\" case would not see 0 for its first note.
        sampler.turnOffAllVoices (false);
        loadPreset (presetWith (toneSample ("glideTime=\"0.5\" glideMode=\"" + juce::String (c.mode) + "\"")));

        render (notesOn ({ 60 }));
        render (notesOn ({ 67 }));
        auto players = notePlayers();
        ASSERT_EQ (players.size(), 2u);

        auto* firstPlayer = sampler.getNoteVoiceUnlocked (0)->getWavePlayer (0);
        auto* secondPlayer = sampler.getNoteVoiceUnlocked (1)->getWavePlayer (0);
        ASSERT_NE (secondPlayer, nullptr);
        EXPECT_FLOAT_EQ (firstPlayer->getGlideTime(), c.expectedFirst);
        EXPECT_FLOAT_EQ (secondPlayer->getGlideTime(), c.expectedLegato);
        // The note to glide from is expected in all three modes, even in \"off\", where the glide
        // time of 0 keeps it from being heard.
        EXPECT_EQ (secondPlayer->getGlideFromNote(), 60);
    }
}

TEST_F (QSMPESamplerVoiceTest, TagPolyphonyKeepsTheFirstPlayersAndSilencingCutsTaggedSounds)
{
    // Three notes are played in each case. A polyphony of 0 still lets the newest note sound, and
    // -1 sets no limit, so all three go on.
    struct Case
    {
        int polyphony;
        int expectedSounding;
    };

    for (const auto& c : { Case { 1, 1 }, Case { 2, 2 }, Case { 0, 1 }, Case { -1, 3 } })
    {
        SCOPED_TRACE (c.polyphony);
        sampler.turnOffAllVoices (false);
        // The tag is defined outside the groups, so the whole preset is written out here instead
        // of being wrapped by presetWith.
        loadPreset ("<QuorelSampler><tags><tag name=\"pad\" polyphony=\"" + juce::String (c.polyphony)
                    + "\"/></tags><groups><group>" + toneSample ("tags=\"pad\"") + "</group></groups></QuorelSampler>");

        for (int note : { 60, 62, 64 })
            render (notesOn ({ note }));

        // Counting only players outside their release makes the result the same whether a cut note
        // is still fading or has already been freed.
        EXPECT_EQ (soundingPlayers(), c.expectedSounding);
        // The newest note always sounds.
        EXPECT_EQ (sampler.getNoteVoiceUnlocked (2)->getWavePlayer (0)->getEnvelope().getState() == QSCurvedADSR::release, false);
    }

    // An open hi-hat silenced by the closed one's tag is cut at once.
    sampler.turnOffAllVoices (false);
    loadPreset (presetWith (toneSample ("loNote=\"60\" hiNote=\"60\" silencedByTags=\"closed\"")
                            + toneSample ("loNote=\"62\" hiNote=\"62\" tags=\"closed\"")));
    render (notesOn ({ 60 }));
    ASSERT_EQ (playersInUse(), 1);
    render (notesOn ({ 62 }));
    // Releasing players count here as well, so a result of 1 means that the player of note 60 was
    // given back within the same block.
    EXPECT_EQ (playersInUse(), 1);
    EXPECT_EQ (notePlayers().back().note, 62);
}

TEST_F (QSMPESamplerVoiceTest, ReleaseSoundsMatchTheNoteOnVelocity)
{
    // Release samples for loud notes only, and no attack sample at all.
    loadPreset (presetWith (toneSample ("trigger=\"release\" loVel=\"90\" hiVel=\"127\"")));

    // The velocity of 100 lies in the range 90 to 127, yet nothing may start, because the only
    // sound waits for the release.
    render (notesOn ({ 60 }, 100));
    EXPECT_EQ (playersInUse(), 0);

    // Released softly, the loud note-on still chooses the release sample.
    render (notesOff ({ 60 }, 5));
    ASSERT_EQ (playersInUse(), 1);
    EXPECT_EQ (notePlayers().back().note, 60);

    // The reverse case: struck at 50, released at 127. The count stays at 1 because the two-second
    // tone of note 60 is still playing after a few blocks of about 12 ms each.
    render (notesOn ({ 62 }, 50));
    render (notesOff ({ 62 }, 127));
    EXPECT_EQ (playersInUse(), 1);

    // Turning everything off without tail-off starts no release sample.
    render (notesOn ({ 64 }, 100));
    // Note 64 is held and loud enough for a release sample, so an ordinary release would start one
    // here.
    sampler.turnOffAllVoices (false);
    EXPECT_EQ (playersInUse(), 0);
    EXPECT_EQ (statistics.numNoteVoices.load(), 0);
}

TEST_F (QSMPESamplerVoiceTest, ControllerSoundsPlayAtTheirRootNoteOnControllerVoices)
{
    // Records the messages in the order they are delivered. The test pumps until they have
    // arrived, so it does not rely on delivery within render.
    struct Listener : QSMPESampler::Listener
    {
        void controllerReceivedForMidiLearn (int channel, int number, int value) override
        {
            received.push_back ({ channel, number, value });
        }
        std::vector<std::array<int, 3>> received;
    } listener;
    sampler.addListener (&listener);

    // The range 64 to 127 of controller 64 starts the sound. No key is involved, so the player
    // takes the root note, 50, as its note.
    loadPreset (presetWith ("<sample path=\"tone.wav\" rootNote=\"50\" onLoCC64=\"64\" onHiCC64=\"127\"/>"));

    render (controller (64, 100, 3));
    auto* voice = sampler.getControllerVoice (0);
    auto players = playersOf (*voice);
    ASSERT_EQ (players.size(), 1u);
    EXPECT_EQ (players[0].note, 50);
    // Full velocity, not one derived from the controller value of 100.
    EXPECT_DOUBLE_EQ (voice->getVelocity(), 1.0);
    EXPECT_EQ (sampler.getControllerValue (3, 64), 100);
    EXPECT_EQ (statistics.numControllerVoices.load(), 1);

    // The same value again (even on another channel) and a value out of range start nothing;
    // the listeners hear every message.
    render (controller (64, 100, 4));
    render (controller (64, 10));
    EXPECT_EQ (playersInUse(), 1);
    qstest::pumpUntil ([&] { return listener.received.size() == 3; });
    // The three messages are 100 on channel 3, 100 on channel 4 and 10 on channel 1, so entry 1 is
    // the repeated value that started nothing.
    ASSERT_EQ (listener.received.size(), 3u);
    EXPECT_EQ (listener.received[1], (std::array<int, 3> { 4, 64, 100 }));

    // The next starts go to the free controller voices, and with all four busy to the first.
    for (int value : { 70, 80, 90 })
        render (controller (64, value));
    // One voice was busy already, and the values 70, 80 and 90 each differ from the one before and
    // lie in range, so they fill the other three.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (playersOf (*sampler.getControllerVoice (i)).size(), 1u) << i;

    EXPECT_EQ (sampler.findControllerVoice(), sampler.getControllerVoice (0));
    render (controller (64, 127));
    // The busy voice gets a second player beside its first; the earlier one is not cut.
    EXPECT_EQ (playersOf (*sampler.getControllerVoice (0)).size(), 2u);

    sampler.turnOffAllVoices (true);
    // Tail-off was allowed in this call, yet the controller players are gone at once.
    EXPECT_EQ (playersInUse(), 0);
    sampler.removeListener (&listener);
}

TEST_F (QSMPESamplerVoiceTest, ContinuousSoundStartsAfterLoadingAndStopsWhenDisabled)
{
    // The last step of loading is left out at first and called by hand further down, so that a
    // block can be rendered before it.
    loadAndWait (presetWith ("<sample path=\"tone.wav\" rootNote=\"57\" trigger=\"continuous\"/>"));
    sampler.initBuffersIfNeeded();

    // Not before the preset has finished loading.
    render();
    EXPECT_EQ (sampler.getContinuousVoice().getNumWavePlayers(), 0);

    sampler.presetLoadingCompleted();
    render();
    auto players = playersOf (sampler.getContinuousVoice());
    ASSERT_EQ (players.size(), 1u);
    // No key starts this sound, so it plays at its root note.
    EXPECT_EQ (players[0].note, 57);
    EXPECT_EQ (statistics.numContinuousVoices.load(), 1);

    // It is started once, not again in every block.
    render();
    EXPECT_EQ (playersInUse(), 1);

    // Changes the sample's own node in the preset tree. The player is gone after the next rendered
    // block.
    groupNode().getChild (0).setProperty (QSIdentifiers::enabled, false, nullptr);
    render();
    EXPECT_EQ (playersInUse(), 0);
    EXPECT_EQ (sampler.getContinuousVoice().getNumPlayingSounds(), 0);

    groupNode().getChild (0).setProperty (QSIdentifiers::enabled, true, nullptr);
    render();
    EXPECT_EQ (playersInUse(), 1);

    // Turning everything off cuts it; a sound removed from the list is cut in the next block.
    sampler.turnOffAllVoices (true);
    EXPECT_EQ (playersInUse(), 0);
    // The sound is still enabled and in the list, so the next block starts it again.
    render();
    EXPECT_EQ (playersInUse(), 1);
    sampler.removeSound (&sound());
    render();
    EXPECT_EQ (playersInUse(), 0);
}

TEST_F (QSMPESamplerVoiceTest, RemovedSoundsAreFreedOnlyOnceNoPlayerHoldsThem)
{
    loadPreset (presetWith (toneSample()));
    render (notesOn ({ 60 }));
    ASSERT_EQ (playersInUse(), 1);

    // The sample leaves the preset while it plays: the player keeps the sound, and the sampler
    // keeps it too, so that the player's end on the audio thread never frees it.
    groupNode().removeChild (0, nullptr);
    EXPECT_EQ (sampler.getNumSounds(), 0);
    EXPECT_EQ (sampler.getNumRetiredSounds(), 1);
    EXPECT_EQ (playersInUse(), 1);

    // A block passes between removal and release, and the player still holds the sound after it,
    // so the release call has nothing to free.
    render();
    sampler.releaseRetiredSounds();
    EXPECT_EQ (sampler.getNumRetiredSounds(), 1);

    sampler.turnOffAllVoices (false);
    // The player's end does not free the sound. It stays retired until releaseRetiredSounds is
    // called with no player holding it.
    EXPECT_EQ (sampler.getNumRetiredSounds(), 1);
    sampler.releaseRetiredSounds();
    EXPECT_EQ (sampler.getNumRetiredSounds(), 0);
}

TEST_F (QSMPESamplerVoiceTest, BlocksWithoutNotesAreSilentAndLongBlocksRenderInPieces)
{
    loadPreset (presetWith (toneSample()));

    auto output = render();
    // The preset has a sound but no note was sent, so the output and every bus buffer must be
    // exactly zero, not merely quiet.
    EXPECT_EQ (output.getMagnitude (0, blockSize), 0.0f);
    for (int bus = 0; bus < sampler.getNumBusBuffers(); ++bus)
        EXPECT_EQ (sampler.getBusBuffer (bus).buffer.getMagnitude (0, blockSize), 0.0f);

    // A block of 2.5 prepared blocks, with notes in its second and third piece: each note starts
    // in its own piece, and nothing is refused.
    juce::AudioBuffer<float> big (2, blockSize * 5 / 2);
    big.clear();
    juce::MidiBuffer midi;
    // The block has 1280 samples and its pieces start at 0, 512 and 1024. The notes at 522 and
    // 1034 therefore each fall 10 samples into their own piece.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), blockSize + 10);
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 2 * blockSize + 10);
    sampler.processBlock (big, midi, big.getNumSamples());
    EXPECT_EQ (sampler.getNumOversizedBlocks(), 0);
    ASSERT_EQ (notePlayers().size(), 2u);
    EXPECT_EQ (notePlayers()[0].note, 60);
    EXPECT_EQ (notePlayers()[1].note, 62);
}

TEST_F (QSMPESamplerVoiceTest, BusesMixIntoTheirTargetsWithBusAndTargetVolume)
{
    // There are no sounds, so the bus buffers hold only what the test writes into them.
    load ("<QuorelSampler><buses><bus busVolume=\"0.5\" output1Target=\"MAIN_OUTPUT\" output1Volume=\"0.5\" "
          "output2Target=\"AUX_STEREO_OUTPUT_16\"/>"
          "</buses><groups/></QuorelSampler>");

    // Auxiliary output 16 needs channels 32 and 33, counted from 0. 32 channels stop just short of
    // it and 34 just reach it.
    for (int channels : { 2, 32, 34 })
    {
        SCOPED_TRACE (channels);
        juce::AudioBuffer<float> output (channels, 64);
        output.clear();

        for (int bus = 0; bus < sampler.getNumBusBuffers(); ++bus)
        {
            auto& buffer = sampler.getBusBuffer (bus).buffer;
            // The buffers are cut to the 64 samples to be mixed and cleared, so that only the bus
            // filled below adds to the output.
            buffer.setSize (2, 64, false, false, true);
            buffer.clear();
        }

        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (sampler.getBusBuffer (1).buffer.getWritePointer (ch), 1.0f, 64);

        sampler.mixBusesToOutputs (output, 0, 64);
        // 1.0 x bus volume 0.5 x target volume 0.5 = 0.25. The second target sets no volume of its
        // own, so its output gets 1.0 x 0.5 = 0.5.
        EXPECT_FLOAT_EQ (output.getSample (0, 10), 0.25f);
        EXPECT_FLOAT_EQ (output.getSample (1, 10), 0.25f);

        // Auxiliary output 16 exists only with 34 channels.
        if (channels == 34)
            EXPECT_FLOAT_EQ (output.getSample (33, 10), 0.5f);
        else
            EXPECT_FLOAT_EQ (output.getSample (channels - 1, 10), channels == 2 ? 0.25f : 0.0f);
    }
}

TEST_F (QSMPESamplerVoiceTest, InstrumentVolumeRampsToItsModulatedValueOver64Samples)
{
    QSModulationData modulation (2, 4);
    QSModulationEntry entry;
    entry.level = QSBindingLevel::instrument;
    entry.type = QSBindingType::amp;
    entry.parameter = QSBindingParameter::AMP_VOLUME;
    // Adds 0.1 to the instrument's own volume of 1.0, so the gain to reach is 1.1.
    entry.mode = QSModulationEntry::add;
    entry.value = 0.1;
    modulation.addEntry (0, entry);
    ASSERT_GT (modulation.getNumUsedSteps(), 0);

    juce::AudioBuffer<float> output (2, 128);
    for (int block = 0; block < 2; ++block)
    {
        // The gain is applied in place, so refilling with ones before each block makes every
        // sample read back as the gain itself.
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (output.getWritePointer (ch), 1.0f, 128);

        sampler.applyInstrumentVolume (output, &modulation);

        // Only the first block starts at gain 1.0. Each of its first 64 samples adds 0.1 / 64:
        // sample 0 already has one step, sample 31 has 32 steps and reads 1.05, and sample 63
        // reaches 1.1. The second block begins at 1.1.
        if (block == 0)
        {
            EXPECT_NEAR (output.getSample (0, 0), 1.0f + 0.1f / 64.0f, 1.0e-5);
            EXPECT_NEAR (output.getSample (1, 31), 1.05f, 1.0e-5);
        }

        EXPECT_NEAR (output.getSample (0, 63), 1.1f, 1.0e-5);
        EXPECT_NEAR (output.getSample (1, 127), 1.1f, 1.0e-5);
    }

    // Without modulation the gain heads back to the instrument's own volume.
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (output.getWritePointer (ch), 1.0f, 128);
    sampler.applyInstrumentVolume (output, nullptr);
    // The 128 samples are longer than the ramp, so the last one shows the settled gain.
    EXPECT_NEAR (output.getSample (0, 127), 1.0f, 1.0e-5);
}

TEST_F (QSMPESamplerVoiceTest, ANoteBeyondTheVoicesStealsTheOldestInnerVoiceWithoutAllocating)
{
    loadPreset (presetWith (toneSample()));

    // Fifteen held notes, the lowest and the highest first, so they are the oldest.
    render (notesOn ({ 30 }));
    render (notesOn ({ 90 }));
    for (int note = 50; note < 63; ++note)
        render (notesOn ({ note }));

    // Collects the notes of the active voices. As a set it has 15 entries only if fifteen voices
    // hold different notes.
    const auto heldNotes = [this]
    {
        std::set<int> notes;
        for (int v = 0; v < sampler.getNumNoteVoices(); ++v)
            if (auto* voice = sampler.getNoteVoiceUnlocked (v); voice != nullptr && voice->isActive())
                notes.insert (voice->getCurrentlyPlayingNote().initialNote);
        return notes;
    };
    ASSERT_EQ (heldNotes().size(), 15u);

    std::size_t allocations = 0;
    {
        auto midi = notesOn ({ 70 });
        juce::AudioBuffer<float> output (2, blockSize);
        // The MIDI and output buffers are built before the counter, so their allocations stay out
        // of the result. The number is copied out before heldNotes builds its sets.
        const qsalloc::ScopedAllocationCounter counter;
        sampler.processBlock (output, midi, blockSize);
        allocations = counter.getNumAllocations();
    }

    // 50 was the oldest note neither at the bottom nor at the top.
    const auto after = heldNotes();
    EXPECT_EQ (after.count (50), 0u);
    EXPECT_EQ (after.count (70), 1u);
    EXPECT_EQ (after.count (30), 1u);
    EXPECT_EQ (after.count (90), 1u);

    EXPECT_EQ (allocations, 0u);

    // A released voice goes before any held one.
    render (notesOff ({ 55 }));
    render (notesOn ({ 71 }));
    EXPECT_EQ (heldNotes().count (71), 1u);
    // With 50 gone, 51 is the oldest inner note and would be the next to be stolen. It survives
    // because the released voice of 55 takes note 71.
    EXPECT_EQ (heldNotes().count (51), 1u);
}

TEST_F (QSMPESamplerVoiceTest, HeldChordAllocatesNothingOnTheAudioThread)
{
    loadPreset (presetWith (toneSample() + toneSample ("tags=\"a\"")));
    // All buffers are made before the counting starts, so that only allocations inside
    // processBlock show up.
    auto chord = notesOn ({ 60, 64, 67 });
    auto release = notesOff ({ 60, 64, 67 });
    juce::MidiBuffer empty;
    juce::AudioBuffer<float> output (2, blockSize);

    // One chord first, so that everything met once is in place.
    sampler.processBlock (output, chord, blockSize);
    sampler.processBlock (output, release, blockSize);
    sampler.turnOffAllVoices (false);

    // Linux lists a process's open files under /proc/self/fd, so comparing the count before and
    // after shows whether rendering opened a file and left it open.
    const auto openFiles = juce::File ("/proc/self/fd").getNumberOfChildFiles (juce::File::findFiles);
    std::size_t chordAllocations = 0, heldAllocations = 0;
    {
        const qsalloc::ScopedAllocationCounter counter;
        sampler.processBlock (output, chord, blockSize);
        chordAllocations = counter.getNumAllocations();
    }
    {
        const qsalloc::ScopedAllocationCounter counter;
        // 50 blocks are 25600 samples, about 0.6 seconds, so the two-second tones play throughout
        // and the count covers steady rendering.
        for (int block = 0; block < 50; ++block)
            sampler.processBlock (output, empty, blockSize);
        heldAllocations = counter.getNumAllocations();
    }

    // The chord after a released one finds the note tracking's room already there.
    EXPECT_EQ (chordAllocations, 0u);
    EXPECT_EQ (heldAllocations, 0u);
    // Three notes times two sounds. The earlier chord was turned off and adds nothing.
    EXPECT_EQ (playersInUse(), 6);
    EXPECT_LE (juce::File ("/proc/self/fd").getNumberOfChildFiles (juce::File::findFiles), openFiles);
}
} // namespace

namespace
{
TEST_F (QSMPESamplerVoiceTest, RandomMidiOverManyBlocksGivesFiniteBoundedOutput)
{
    // Puts tag polyphony, release, legato, random, round robin and controller triggers and an
    // oscillator into one group, so that random events make them meet.
    loadPreset ("<QuorelSampler><tags><tag name=\"t\" polyphony=\"3\"/></tags><groups><group>" + toneSample ("tags=\"t\"")
                + toneSample ("trigger=\"release\"") + toneSample ("trigger=\"legato\" seqMode=\"random\" seqLength=\"2\"")
                + toneSample ("onLoCC1=\"0\" onHiCC1=\"127\" seqMode=\"round_robin\" seqPosition=\"2\" seqLength=\"2\"")
                + "<oscillator waveform=\"saw\"/></group></groups></QuorelSampler>");

    // A fixed seed gives the same events on each run, so a failing block number can be reproduced.
    juce::Random random (42);
    juce::AudioBuffer<float> output (4, blockSize);

    for (int block = 0; block < 300; ++block)
    {
        juce::MidiBuffer midi;
        for (int e = 0; e < random.nextInt (8); ++e)
        {
            const auto position = random.nextInt (blockSize);
            const auto channel = 1 + random.nextInt (16);
            switch (random.nextInt (4))
            {
                case 0:
                    // MIDI channels count from 1 in JUCE, and the velocity is drawn from 1 to 127
                    // because 0 would turn the event into a note-off.
                    midi.addEvent (
                        juce::MidiMessage::noteOn (channel, random.nextInt (128), (juce::uint8) (1 + random.nextInt (127))),
                        position);
                    break;
                case 1:
                    midi.addEvent (juce::MidiMessage::noteOff (channel, random.nextInt (128)), position);
                    break;
                case 2:
                    midi.addEvent (juce::MidiMessage::controllerEvent (channel, random.nextInt (128), random.nextInt (128)),
                                   position);
                    break;
                default:
                    midi.addEvent (juce::MidiMessage::pitchWheel (channel, random.nextInt (16384)), position);
                    break;
            }
        }

        output.clear();
        sampler.processBlock (output, midi, blockSize);

        for (int ch = 0; ch < output.getNumChannels(); ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto x = output.getSample (ch, i);
                // An assertion rather than an expectation, so the test stops at the first bad
                // sample instead of reporting thousands.
                ASSERT_TRUE (std::isfinite (x)) << "block " << block;
                ASSERT_LT (std::abs (x), 200.0f) << "block " << block;
            }

        ASSERT_LE (statistics.numWavePlayersInUse.load(), 100);
    }

    sampler.turnOffAllVoices (false);
    EXPECT_EQ (playersInUse(), 0);
}

TEST_F (QSMPESamplerVoiceTest, SoundsLeaveAndReturnWhileAnotherThreadRenders)
{
    loadPreset (presetWith (toneSample() + toneSample ("trigger=\"continuous\"") + toneSample ("trigger=\"release\"")));
    // These references keep the sounds alive while they are out of the sampler's list, so that the
    // same objects can be added back.
    std::vector<QSSamplerSound::Ptr> all;
    for (int i = 0; i < 3; ++i)
        all.push_back (&sound (0, i));

    // Shared between the two threads, hence atomic. The render thread only records what it finds,
    // and the test thread does the checking.
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> output (2, blockSize);
            juce::MidiBuffer midi;
            // Reserves room up front, so that adding two events per block does not have to grow
            // the buffer.
            midi.ensureSize (1024);
            int note = 40;

            while (!stop.load())
            {
                midi.clear();
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
                // Each note ends in the middle of its own block, so no key stays held and the
                // release sound is triggered again and again.
                midi.addEvent (juce::MidiMessage::noteOff (1, note, (juce::uint8) 100), blockSize / 2);
                note = note == 80 ? 40 : note + 1;
                output.clear();
                sampler.processBlock (output, midi, blockSize);
                if (!std::isfinite (output.getMagnitude (0, blockSize)))
                    finite = false;
                ++blocks;
            }
        });

    for (int round = 0; round < 40; ++round)
    {
        for (auto& s : all)
            sampler.removeSound (s.get());
        // Lets some time pass with the sounds gone, and below with the sounds back, so that the
        // render thread can meet both states.
        qstest::pumpFor (2);
        for (auto& s : all)
            sampler.addSound (s);
        qstest::pumpFor (2);
    }

    // Waits until enough blocks have really been rendered, since the rounds above may pass faster
    // than the other thread gets going.
    EXPECT_TRUE (qstest::pumpUntil ([&] { return blocks.load() > 50; }));
    stop = true;
    // From here on only this thread uses the sampler, so the final state can be checked without
    // blocks running in between.
    audio.join();

    EXPECT_TRUE (finite.load());
    sampler.turnOffAllVoices (false);
    sampler.releaseRetiredSounds();
    EXPECT_EQ (sampler.getNumRetiredSounds(), 0);
    // The last round ended by adding all three sounds back, so the list is complete and nothing
    // has to stay retired.
    EXPECT_EQ (sampler.getNumSounds(), 3);
}
} // namespace

namespace
{
TEST_F (QSMPESamplerVoiceTest, VoiceModulatorsFollowTheNoteAfterTheGlobalEntries)
{
    loadPreset ("<QuorelSampler><modulators>"
                "<midiVelocity scope=\"voice\" modAmount=\"1\"><binding level=\"group\" type=\"amp\" parameter=\"AMP_VOLUME\" "
                "groupIndex=\"0\"/></midiVelocity>"
                "<lfo scope=\"global\" modAmount=\"1\" frequency=\"1\"><binding level=\"group\" type=\"amp\" "
                "parameter=\"AMP_VEL_TRACK\" groupIndex=\"0\"/></lfo>"
                "</modulators><groups><group>"
                + toneSample() + "</group></groups></QuorelSampler>");
    sampler.rebuildEffectsAndModulators();
    sampler.rebuildVoiceModulators();
    // Only the LFO has global scope. The velocity modulator belongs to the voices and is not
    // counted here.
    ASSERT_EQ (sampler.getNumGlobalBindings(), 1);

    struct Case
    {
        int velocity;
        double expected;
    };

    int voiceIndex = 0;
    // Velocity reaches the modulator as a 14-bit MPE value: 127 becomes 16383, which gives 1.0,
    // and 64 becomes 8192, which gives about 0.50003. A plain 64 / 127 would be about 0.504 and
    // miss the tolerance.
    for (const auto& c : { Case { 127, 1.0 }, Case { 64, 8192.0 / 16383.0 } })
    {
        SCOPED_TRACE (c.velocity);
        // Each case uses the next key while the earlier one is held, so each note gets a voice of
        // its own.
        render (notesOn ({ 60 + voiceIndex }, c.velocity));
        auto* voice = sampler.getNoteVoiceUnlocked (voiceIndex++);
        ASSERT_NE (voice->getModulators(), nullptr);
        EXPECT_EQ (voice->getModulators()->getNumModulators(), 1);

        const auto& data = voice->getModulationData();
        ASSERT_NE (data, nullptr);
        ASSERT_GT (data->getNumUsedSteps(), 0);
        const auto& step = data->getStep (0);
        // The voice's step holds the global LFO entry first and its own velocity entry second, and
        // the checks below depend on that order.
        ASSERT_EQ (std::distance (step.begin(), step.end()), 2);
        EXPECT_EQ (step.begin()[0].parameter, QSBindingParameter::AMP_VEL_TRACK);
        EXPECT_EQ (step.begin()[1].parameter, QSBindingParameter::AMP_VOLUME);
        EXPECT_NEAR (step.begin()[1].value, c.expected, 1.0e-4);
    }
}
} // namespace

namespace
{
TEST_F (QSMPESamplerVoiceTest, StrikingTheSameNoteAgainReleasesTheEarlierPlayer)
{
    // A release of 0.5 seconds is far longer than a block, so the earlier player can still be seen
    // fading instead of being free already.
    loadPreset (presetWith ("<sample path=\"tone.wav\" rootNote=\"69\" release=\"0.5\"/>"));

    // Two MPE notes of the same number on two member channels.
    render (notesOn ({ 60 }, 100, 2));
    render (notesOn ({ 60 }, 100, 3));

    ASSERT_EQ (playersInUse(), 2);
    // Both players are in use, but the one on channel 2 is in its release, so only the newer one
    // counts as sounding.
    EXPECT_EQ (soundingPlayers(), 1);
    EXPECT_EQ (notePlayers().back().startCounter, 2);
    EXPECT_EQ (sampler.getNoteVoiceUnlocked (0)->getWavePlayer (0)->getEnvelope().getState(), QSCurvedADSR::release);
}
} // namespace

namespace
{
TEST_F (QSMPESamplerVoiceTest, RemovedOscillatorsAreFreedOnlyOnceNoPlayerHoldsThem)
{
    loadPreset (presetWith ("<oscillator waveform=\"sine\"/>"));
    render (notesOn ({ 60 }));
    // Oscillator players have a statistic of their own, so it is read here instead of the wave
    // player helpers.
    ASSERT_EQ (statistics.numOscillatorPlayersInUse.load(), 1);

    groupNode().removeChild (groupNode().getChildWithName ("oscillator"), nullptr);
    EXPECT_EQ (group().getOscillators().size(), 0);
    EXPECT_EQ (sampler.getNumRetiredSounds(), 1);

    // Still playing; a new note finds no oscillator.
    render (notesOn ({ 62 }));
    // The count of 1 is the old player of note 60, which plays on. A result of 2 would mean that
    // note 62 had still found the removed oscillator.
    EXPECT_EQ (statistics.numOscillatorPlayersInUse.load(), 1);

    // Ends the last player that holds the oscillator, so that the release call after it can let go
    // of the retired entry.
    sampler.turnOffAllVoices (false);
    sampler.releaseRetiredSounds();
    EXPECT_EQ (sampler.getNumRetiredSounds(), 0);
}
} // namespace
