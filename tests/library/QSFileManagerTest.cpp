#include "library/QSFileManager.h"
#include "core/QSConstants.h"
#include "core/QSIdentifiers.h"
#include "engine/QSMPESampler.h"
#include "engine/QSSignalMeasures.h"
#include "engine/QSWaveCache.h"
#include "library/QSLibraryInfo.h"
#include "processor/QSAudioProcessor.h"
#include "library/QSRecordingDialogs.h"
#include "support/QSSampleFiles.h"
#include "support/QSTestEnvironment.h"

#include "model/import/ImportTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#if !JUCE_WINDOWS
    #include <fcntl.h>
    #include <sys/stat.h>
    #include <unistd.h>
#endif

namespace
{
using qstest::RecordingDialogs;

class RecordingListener : public QSFileManager::Listener
{
public:
    void sampleLibraryLoadingBegins (const juce::String&) override { ++begins; }
    void instrumentChanged() override { ++changes; }
    void sampleLibraryLoadingFailed() override { ++failures; }

    int begins = 0, changes = 0, failures = 0;
};

/** A mono 16-bit WAV of a sine at the given frequency. */
void writeSine (const juce::File& file, double frequency, int frames = 4410)
{
    qstest::writeSineFile (file, 44100.0, frames, frequency, 0.5f, 16);
}

class FileManagerTest : public ::testing::Test
{
protected:
    FileManagerTest() { manager().addListener (&listener); }

    ~FileManagerTest() override
    {
        manager().removeListener (&listener);
        manager().setDialogs (nullptr);
        manager().unloadPreset (true, true);
    }

    QSFileManager& manager() { return processor->fileManager; }
    QSSampleLoadingState& state() { return manager().getLoadingState(); }

    juce::File writePreset (const juce::String& name, const juce::String& text)
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithText (text);
        return file;
    }

    QSOpenResult open (const juce::File& file) { return manager().openFile (juce::URL (file), false, false, QSLoadOrigin::user); }

    bool waitForCompletion()
    {
        return qstest::pumpUntil (
            [this] { return state().status.load() == QSSampleLoadingState::statusComplete && !state().isLoading(); }, 10000);
    }

    /** Loads a preset of one sample and gives its tree, which a refused file leaves as it is. */
    void loadOneSamplePreset (juce::String& tree)
    {
        writeSine (folder.getChildFile ("a.wav"), 220.0);
        const auto good =
            writePreset ("Good.qspreset", R"(<QuorelSampler><groups><group><sample path="a.wav"/></group></groups></QuorelSampler>)");
        ASSERT_TRUE (open (good).success);
        ASSERT_TRUE (waitForCompletion());
        tree = processor->parameters.state.toXmlString();
    }

    juce::StringArray messageLines()
    {
        juce::StringArray lines;

        for (const auto& message : state().getMessages())
            lines.add (message.text + "|" + juce::String (message.level));

        return lines;
    }

    juce::File folder = qstest::makeScratchFolder ("presets");
    std::unique_ptr<QSAudioProcessor> processor = std::make_unique<QSAudioProcessor>();
    QSWaveCache& cache = processor->sampleFiles;
    QSMPESampler& sampler = processor->sampler;
    RecordingListener listener;
};

const juce::String twoGroupPreset = R"(<QuorelSampler minVersion="1.0.0">
  <groups>
    <group name="soft">
      <sample path="low.wav" loNote="0" hiNote="59" rootNote="57" loVel="1" hiVel="63"/>
      <sample path="layers/high.wav" loNote="60" hiNote="127" rootNote="69" loVel="1" hiVel="63"/>
    </group>
    <group name="loud">
      <sample path="loud.wav" loNote="0" hiNote="127" rootNote="69" loVel="64" hiVel="127"
              loopEnabled="true" loopStart="100" loopEnd="4000"/>
    </group>
  </groups>
</QuorelSampler>)";

TEST_F (FileManagerTest, PresetWithSamplesLoadsEverySoundAndCompletes)
{
    writeSine (folder.getChildFile ("low.wav"), 220.0);
    writeSine (folder.getChildFile ("layers").getChildFile ("high.wav"), 440.0);
    writeSine (folder.getChildFile ("loud.wav"), 440.0);
    const auto file = writePreset ("Two Groups.qspreset", twoGroupPreset);

    const auto result = open (file);
    ASSERT_TRUE (result.success);
    EXPECT_EQ (result.firstUrl, juce::URL (file));
    ASSERT_TRUE (waitForCompletion());

    EXPECT_EQ (state().totalSamples.load(), 3);
    EXPECT_EQ (state().loadedSamples.load(), 3);
    EXPECT_DOUBLE_EQ (state().progress.load(), 1.0);
    EXPECT_EQ (sampler.getNumSounds(), 3);
    EXPECT_EQ (manager().getNumMissingSamples(), 0);
    EXPECT_EQ (manager().presetName.toString(), "Two Groups");
    EXPECT_EQ (manager().getCurrentPresetUrl(), juce::URL (file));
    EXPECT_TRUE (state().isPresetLoaded());
    EXPECT_GE (manager().getCurrentPresetId(), 0);
    EXPECT_EQ (listener.begins, 1);
    EXPECT_EQ (listener.changes, 1);
    EXPECT_EQ (listener.failures, 0);

    const auto lines = messageLines();
    EXPECT_TRUE (lines.contains ("low.wav: OK|0"));
    EXPECT_TRUE (lines.contains ("layers/high.wav: OK|0"));
    EXPECT_TRUE (lines.contains ("loud.wav: OK|0"));

    const auto recent = manager().getRecentFiles().getEntries();
    ASSERT_FALSE (recent.isEmpty());
    EXPECT_EQ (recent[0].friendlyName, "Two Groups");
    EXPECT_EQ (recent[0].url, juce::URL (file));
}

TEST_F (FileManagerTest, MissingSampleIsReportedAndTheRestLoads)
{
    writeSine (folder.getChildFile ("a.wav"), 220.0);
    writeSine (folder.getChildFile ("c.wav"), 330.0);
    const auto file = writePreset ("Missing.qspreset", R"(<QuorelSampler><groups><group>
        <sample path="a.wav"/><sample path="b.wav"/><sample path="c.wav"/>
        </group></groups></QuorelSampler>)");

    ASSERT_TRUE (open (file).success);
    ASSERT_TRUE (waitForCompletion());

    juce::StringArray expected;
    expected.add ("a.wav: OK|0");
    expected.add ("b.wav: ERROR (b.wav not found in " + folder.getFullPathName() + ")|1");
    expected.add ("c.wav: OK|0");
    EXPECT_EQ (messageLines(), expected);
    EXPECT_EQ (state().loadedSamples.load(), 2);
    EXPECT_EQ (state().totalSamples.load(), 3);
    EXPECT_EQ (manager().getNumMissingSamples(), 1);
    EXPECT_EQ (sampler.getNumSounds(), 2);
}

TEST_F (FileManagerTest, EverySoundLoadsWhenTheLoaderOvertakesTheQueuing)
{
    // One short file for many sounds: after the first open each task is a few lookups, so the
    // loading thread removes sounds from the waiting list while the queuing loop still walks it.
    writeSine (folder.getChildFile ("a.wav"), 220.0, 64);
    constexpr int numSounds = 600;
    juce::String samples;

    for (int i = 0; i < numSounds; ++i)
        samples << "<sample path=\"a.wav\" loNote=\"" << (i % 128) << "\" hiNote=\"" << (i % 128) << "\"/>";

    const auto file =
        writePreset ("Crowd.qspreset", "<QuorelSampler><groups><group>" + samples + "</group></groups></QuorelSampler>");

    for (int round = 0; round < 8; ++round)
    {
        ASSERT_TRUE (open (file).success);
        ASSERT_TRUE (waitForCompletion()) << "round " << round;
        ASSERT_EQ (state().loadedSamples.load(), numSounds) << "round " << round;
        ASSERT_EQ (sampler.getNumSounds(), numSounds) << "round " << round;
        ASSERT_EQ (manager().getNumMissingSamples(), 0) << "round " << round;
    }
}

TEST_F (FileManagerTest, LoadingTasksReadNoTreeWhileTheMessageThreadPublishesFileDetails)
{
    // Each opened file's details (length, rate, loop points) are written into the sample's
    // element on the message thread, which pumps while the loading thread works through the
    // sounds. The path comes from the group, so a task that read the trees would read the very
    // elements being written (ThreadSanitizer reports it; the loads must complete regardless).
    writeSine (folder.getChildFile ("a.wav"), 220.0, 256);
    writeSine (folder.getChildFile ("b.wav"), 330.0, 256);
    constexpr int numGroups = 200;
    juce::String groups;

    for (int i = 0; i < numGroups; ++i)
        groups << "<group path=\"" << (i % 2 == 0 ? "a.wav" : "b.wav") << "\"><sample loNote=\"" << (i % 128)
               << "\"/><sample loNote=\"" << (i % 128) << "\" loopEnabled=\"1\"/></group>";

    const auto file = writePreset ("Details.qspreset", "<QuorelSampler><groups>" + groups + "</groups></QuorelSampler>");

    for (int round = 0; round < 3; ++round)
    {
        ASSERT_TRUE (open (file).success);
        ASSERT_TRUE (waitForCompletion()) << "round " << round;
        ASSERT_EQ (state().loadedSamples.load(), 2 * numGroups) << "round " << round;
        ASSERT_EQ (sampler.getNumSounds(), 2 * numGroups) << "round " << round;
        EXPECT_EQ ((int) sampler.getSound (0)->getSampleNode()[QSIdentifiers::_fileLength], 256);
    }
}

TEST_F (FileManagerTest, PresetInALibraryRecordsTheLibraryAndItsPresets)
{
    const auto library = folder.getChildFile ("Pianos");
    library.createDirectory();
    ASSERT_TRUE (QSLibraryInfo::writeLibraryInfo (library, "Pianos", {}, {}, {}));
    const auto first = library.getChildFile ("Bright.qspreset");
    const auto second = library.getChildFile ("Dark.qspreset");
    first.replaceWithText ("<QuorelSampler/>");
    second.replaceWithText ("<QuorelSampler/>");

    ASSERT_TRUE (open (first).success);

    const auto libraryId = manager().getCurrentLibraryId();
    ASSERT_GE (libraryId, 0);
    EXPECT_EQ (manager().getLibraryPresetList(), juce::Array<juce::URL> ({ juce::URL (first), juce::URL (second) }));
    EXPECT_TRUE (manager().libraryHasPresets.getValue());

    const auto rows = processor->database.getPresetsForSampleLibrary (libraryId);
    juce::StringArray names;
    for (const auto& row : rows)
        names.add (row.name);
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "Bright", "Dark" }));

    // A row whose file is no longer in the library goes at the next open.
    second.deleteFile();
    ASSERT_TRUE (open (first).success);
    EXPECT_EQ (processor->database.getPresetsForSampleLibrary (manager().getCurrentLibraryId()).size(), 1);
}

TEST_F (FileManagerTest, DemoInstrumentLoadsWithTheSamplesItsScriptMakes)
{
    const auto preset = qstest::makeDemoInstrument (folder);
    ASSERT_TRUE (preset.existsAsFile());

    ASSERT_TRUE (open (preset).success);
    ASSERT_TRUE (waitForCompletion());
    EXPECT_EQ (state().totalSamples.load(), 5);
    EXPECT_EQ (state().loadedSamples.load(), 5);
    EXPECT_EQ (manager().getNumMissingSamples(), 0);
    EXPECT_EQ (sampler.getNumSounds(), 5);

    auto* pad = cache.findOrCreate ("Samples/Pads/pad_a4.wav");
    EXPECT_EQ (pad->getLoopStart(), 4410);
    EXPECT_EQ (pad->getLoopEnd(), 39690);
}

TEST_F (FileManagerTest, LoadFlagRebuildsFromTheCurrentTreeWithoutReadingTheFile)
{
    writeSine (folder.getChildFile ("a.wav"), 220.0);
    const auto file = writePreset ("Reload.qspreset",
                                   R"(<QuorelSampler><groups><group><sample path="a.wav"/></group></groups></QuorelSampler>)");
    ASSERT_TRUE (open (file).success);
    ASSERT_TRUE (waitForCompletion());

    // The folder the sample was found in is recorded in the tree from the message thread.
    const auto samplePath = [this] { return processor->parameters.state[QSIdentifiers::_samplePath].toString(); };
    ASSERT_TRUE (qstest::pumpUntil ([&] { return samplePath() == folder.getFullPathName(); }, 5000));
    const auto treeBefore = processor->parameters.state.toXmlString();

    file.deleteFile();
    const auto result = manager().openFile (juce::URL (file), false, true, QSLoadOrigin::user);
    ASSERT_TRUE (result.success);
    ASSERT_TRUE (waitForCompletion());
    EXPECT_EQ (processor->parameters.state.toXmlString(), treeBefore);
    EXPECT_EQ (state().loadedSamples.load(), 1);
    EXPECT_EQ (listener.begins, 2);
}

TEST_F (FileManagerTest, SfzFileIsImportedAndItsSamplesLoad)
{
    writeSine (folder.getChildFile ("a.wav"), 220.0);
    const auto sfz = folder.getChildFile ("Simple.sfz");
    sfz.replaceWithText ("<region> sample=a.wav lokey=0 hikey=127 pitch_keycenter=57\n");

    const auto result = open (sfz);
    ASSERT_TRUE (result.success);
    EXPECT_TRUE (manager().isSfzImport());
    EXPECT_FALSE (manager().isExsImport());
    EXPECT_EQ (manager().presetName.toString(), "Simple");
    ASSERT_TRUE (waitForCompletion());
    EXPECT_EQ (state().loadedSamples.load(), 1);
    EXPECT_EQ (sampler.getNumSounds(), 1);
}

TEST_F (FileManagerTest, UnreadableImportFailsAndKeepsTheInstrument)
{
    const auto good = writePreset ("Good.qspreset", "<QuorelSampler><ui/></QuorelSampler>");
    ASSERT_TRUE (open (good).success);
    const auto treeBefore = processor->parameters.state.toXmlString();

    EXPECT_FALSE (open (folder.getChildFile ("Absent.sfz")).success);
    EXPECT_EQ (listener.failures, 1);
    EXPECT_EQ (processor->parameters.state.toXmlString(), treeBefore);
}

TEST_F (FileManagerTest, PresetWithoutSamplesCompletesWhenItsLoadEnds)
{
    const auto file = writePreset ("Empty Instrument.qspreset", "<QuorelSampler/>");
    ASSERT_TRUE (open (file).success);

    // Nothing to wait for, but the load still ends on this thread, after the effects and the
    // modulators are rebuilt: until then the audio stays silent.
    EXPECT_TRUE (state().isLoading());
    EXPECT_TRUE (waitForCompletion());
    EXPECT_DOUBLE_EQ (state().progress.load(), 1.0);
}

/** A preset document whose root holds a chain of elements, depth levels deep in all. Each level
    carries what a careless depth count would take for more tags: a comment and a CDATA section
    holding tags, and attribute values holding ">" and "/>". */
std::string makeNestedPreset (int depth)
{
    std::string text = "<?xml version=\"1.0\"?>\n<!-- <a><a> --><QuorelSampler>";

    for (int level = 1; level < depth; ++level)
        text += "<a note=\"<b>\" path='x/>'><!-- <a> --><![CDATA[<a><a>]]><empty flag=\"1\" />";

    for (int level = 1; level < depth; ++level)
        text += "</a>";

    return text + "</QuorelSampler>";
}

const std::string tooDeepPreset = makeNestedPreset (40000);

struct RejectedCase
{
    const char* name;
    const char* fileName;
    const char* text; // null: the file is not written
    const char* expectedMessageStart;
    int expectedStatus;
    int expectedFailures;
};

class RejectedPresetTest : public FileManagerTest, public ::testing::WithParamInterface<RejectedCase>
{
};

TEST_P (RejectedPresetTest, LeavesTheLoadedInstrumentWhole)
{
    juce::String treeBefore;
    ASSERT_NO_FATAL_FAILURE (loadOneSamplePreset (treeBefore));
    const auto recentBefore = manager().getRecentFiles().getEntries().size();

    const auto& param = GetParam();
    const auto file = folder.getChildFile (param.fileName);

    if (param.text != nullptr)
        file.replaceWithText (param.text);

    const auto result = open (file);

    EXPECT_FALSE (result.success);
    EXPECT_EQ (state().status.load(), param.expectedStatus);
    EXPECT_FALSE (state().isLoading());
    EXPECT_EQ (listener.failures, param.expectedFailures);
    EXPECT_EQ (processor->parameters.state.toXmlString(), treeBefore);
    EXPECT_EQ (sampler.getNumSounds(), 1);
    EXPECT_EQ (manager().getRecentFiles().getEntries().size(), recentBefore);

    if (param.expectedMessageStart != nullptr)
    {
        const auto messages = state().getMessages();
        ASSERT_EQ (messages.size(), 1u);
        EXPECT_TRUE (messages.front().text.startsWith (param.expectedMessageStart)) << messages.front().text;
        EXPECT_EQ (messages.front().level, QSSampleLoadingState::levelError);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Cases, RejectedPresetTest,
    ::testing::Values (RejectedCase { "Malformed", "Broken.qspreset", "<QuorelSampler><groups>",
                                      "Unable to parse XML from QuorelSampler preset file: ", 5, 1 },
                       RejectedCase { "WrongRoot", "Other.qspreset", "<SomethingElse/>",
                                      "Unable to parse XML from QuorelSampler preset file: ", 5, 1 },
                       RejectedCase { "RootInOtherCase", "Case.qspreset", "<quorelsampler/>",
                                      "Unable to parse XML from QuorelSampler preset file: ", 5, 1 },
                       // Deep enough to exhaust the parser's stack.
                       RejectedCase { "NestedTooDeep", "Deep.qspreset", tooDeepPreset.c_str(),
                                      "Unable to parse XML from QuorelSampler preset file: ", 5, 1 },
                       RejectedCase { "EmptyFile", "Empty.qspreset", "", "Unable to open the QuorelSampler preset file: ", 5, 1 },
                       RejectedCase { "MissingFile", "Absent.qspreset", nullptr,
                                      "Unable to open the QuorelSampler preset file: ", 5, 1 },
                       // Unknown types are only logged; the last load's state stays.
                       RejectedCase { "UnknownType", "Notes.txt", "<QuorelSampler/>", nullptr, 12, 0 },
                       RejectedCase { "UpperCaseExtension", "Loud.QSPRESET", "<QuorelSampler/>", nullptr, 12, 0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (FileManagerTest, DocumentNestedAsDeepAsAllowedOpens)
{
    const auto file = writePreset ("Deep.qspreset", makeNestedPreset (QSConstants::maxDocumentNestingDepth));
    ASSERT_TRUE (open (file).success);
    EXPECT_EQ (listener.failures, 0);

    int depth = 1;
    for (auto tree = processor->parameters.state.getChildWithName ("a"); tree.isValid(); tree = tree.getChildWithName ("a"))
        ++depth;
    EXPECT_EQ (depth, QSConstants::maxDocumentNestingDepth);

    const auto deeper = writePreset ("Deeper.qspreset", makeNestedPreset (QSConstants::maxDocumentNestingDepth + 1));
    EXPECT_FALSE (open (deeper).success);
    EXPECT_EQ (listener.failures, 1);
}

struct BrokenImportCase
{
    const char* name;
    const char* fileName;
    std::function<std::vector<uint8_t>()> makeBytes;
    const juce::String& expectedMessageStart;
};

class BrokenImportTest : public FileManagerTest, public ::testing::WithParamInterface<BrokenImportCase>
{
};

TEST_P (BrokenImportTest, FailsWithAMessageAndKeepsTheInstrument)
{
    juce::String treeBefore;
    ASSERT_NO_FATAL_FAILURE (loadOneSamplePreset (treeBefore));

    const auto& param = GetParam();
    const auto file = folder.getChildFile (param.fileName);
    importtest::writeBytes (file, param.makeBytes());

    EXPECT_FALSE (open (file).success);
    EXPECT_EQ (state().status.load(), QSSampleLoadingState::statusFailed);
    EXPECT_FALSE (state().isLoading());
    EXPECT_EQ (listener.failures, 1);
    EXPECT_EQ (processor->parameters.state.toXmlString(), treeBefore);
    EXPECT_EQ (sampler.getNumSounds(), 1);

    const auto messages = state().getMessages();
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages.front().text, param.expectedMessageStart + param.fileName);
    EXPECT_EQ (messages.front().level, QSSampleLoadingState::levelError);
}

std::vector<uint8_t> randomBytes()
{
    juce::Random random (18);
    std::vector<uint8_t> bytes (4096);
    for (auto& b : bytes)
        b = (uint8_t) random.nextInt (256);
    return bytes;
}

std::vector<uint8_t> textBytes (const char* text)
{
    return { text, text + std::strlen (text) };
}

std::vector<uint8_t> exsCutInsideItsZone()
{
    using namespace importtest;
    auto bytes = joinChunks ({ makeHeaderChunk (false, 20), makeZoneChunk (makeZone (-1, 0), false) });
    bytes.resize (bytes.size() - 60);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P (
    Cases, BrokenImportTest,
    ::testing::Values (
        // An empty file is one the parser cannot read.
        BrokenImportCase { "EmptySfz", "Empty.sfz", [] { return std::vector<uint8_t>(); },
                           QSInstrumentImporter::unreadableSfzMessage },
        BrokenImportCase { "SfzWithoutRegions", "Nothing.sfz", [] { return textBytes ("// a comment\n<group> volume=-6\n"); },
                           QSInstrumentImporter::notValidSfzMessage },
        BrokenImportCase { "RandomBytesSfz", "Noise.sfz", randomBytes, QSInstrumentImporter::notValidSfzMessage },
        BrokenImportCase { "RandomBytesExs", "Noise.exs", randomBytes, QSInstrumentImporter::notValidExsMessage },
        BrokenImportCase { "EmptyExs", "Empty.exs", [] { return std::vector<uint8_t>(); },
                           QSInstrumentImporter::notValidExsMessage },
        BrokenImportCase { "ExsCutAfterItsHeader", "Header.exs",
                           [] { return importtest::joinChunks ({ importtest::makeHeaderChunk (false, 20) }); },
                           QSInstrumentImporter::notValidExsMessage },
        BrokenImportCase { "ExsWithAChunkPastTheEnd", "Cut.exs", exsCutInsideItsZone, QSInstrumentImporter::notValidExsMessage }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (FileManagerTest, DamagedExsLoadsWhatWasReadAndSaysItIsDamaged)
{
    // A zone and its sample, then a sample chunk that claims more bytes than the file holds.
    using namespace importtest;
    writeSine (folder.getChildFile ("A.wav"), 440.0);
    const auto file = folder.getChildFile ("Damaged.exs");
    writeBytes (file, joinChunks ({ makeHeaderChunk (false, 20), makeZoneChunk (makeZone (-1, 0), false),
                                    makeSampleChunk (makeSample ("A.wav"), false), makeSampleChunk (makeSample ("B.wav"), false, 400) }));

    ASSERT_TRUE (open (file).success);
    ASSERT_TRUE (waitForCompletion());
    EXPECT_EQ (sampler.getNumSounds(), 1);

    const auto lines = messageLines();
    EXPECT_TRUE (lines.contains ("A.wav: OK|" + juce::String (QSSampleLoadingState::levelSuccess))) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines.contains (QSInstrumentImporter::partlyReadExsMessage + "Damaged.exs|"
                                 + juce::String (QSSampleLoadingState::levelError)))
        << lines.joinIntoString ("\n");
}

TEST_F (FileManagerTest, CompletionOfAnEarlierLoadIsIgnored)
{
    writeSine (folder.getChildFile ("a.wav"), 220.0);
    const auto first = writePreset ("First.qspreset",
                                    R"(<QuorelSampler><groups><group><sample path="a.wav"/></group></groups></QuorelSampler>)");
    ASSERT_TRUE (open (first).success);

    // The final task has run and posted its completion, which the message loop has not delivered.
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (state().status.load() != QSSampleLoadingState::statusComplete && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (1);
    ASSERT_EQ (state().status.load(), QSSampleLoadingState::statusComplete);

    // A newer load begins (and is rejected) before that completion arrives.
    EXPECT_FALSE (manager().loadStateFromXML (nullptr, {}, {}, {}, {}, {}, QSLoadOrigin::user));
    EXPECT_EQ (state().status.load(), QSSampleLoadingState::statusIdle);

    qstest::pumpFor (100);
    EXPECT_EQ (state().status.load(), QSSampleLoadingState::statusIdle);
}

TEST_F (FileManagerTest, SamplesAddedOneAfterAnotherReachTheSamplerOnceAndLeaveItWhenRemoved)
{
    juce::String tree;
    loadOneSamplePreset (tree);
    ASSERT_EQ (sampler.getNumSounds(), 1);
    writeSine (folder.getChildFile ("b.wav"), 330.0, 44100);

    // Each added sample begins a load of every sound still waiting, so the later additions queue
    // the earlier samples again while their first loads run.
    auto group = processor->instrument.getGroupsTree().getChildWithName (QSIdentifiers::group);
    constexpr int added = 6;

    for (int i = 0; i < added; ++i)
        group.appendChild (juce::ValueTree (QSIdentifiers::sample, { { QSIdentifiers::path, "b.wav" } }), nullptr);

    ASSERT_TRUE (qstest::pumpUntil ([this] { return manager().getNumMissingSamples() == 0; }, 10000));
    qstest::pumpFor (200);
    EXPECT_EQ (sampler.getNumSounds(), 1 + added);

    // A removed sample leaves the sampler whole: no second entry of it keeps playing.
    for (int i = 0; i < added; ++i)
        group.removeChild (group.getChildWithProperty (QSIdentifiers::path, "b.wav"), nullptr);

    qstest::pumpFor (100);
    EXPECT_EQ (sampler.getNumSounds(), 1);
}

TEST_F (FileManagerTest, CancellingDropsQueuedSoundTasks)
{
    juce::String samples;

    for (int i = 0; i < 40; ++i)
    {
        writeSine (folder.getChildFile ("s" + juce::String (i) + ".wav"), 220.0, 44100);
        samples << "<sample path=\"s" << i << ".wav\"/>";
    }

    const auto file =
        writePreset ("Many.qspreset", "<QuorelSampler><groups><group>" + samples + "</group></groups></QuorelSampler>");
    ASSERT_TRUE (open (file).success);
    manager().cancelSampleLoading (10000);

    const auto loaded = state().loadedSamples.load();
    EXPECT_LE (loaded, 40);
    EXPECT_EQ (manager().getNumMissingSamples(), 40 - loaded);
    EXPECT_FALSE (state().cancel.load());
    qstest::pumpFor (50);
    EXPECT_EQ (state().loadedSamples.load(), loaded);
}

#if !JUCE_WINDOWS
// Opening a FIFO for reading waits for a writer. A sample that is one must be reported unreadable
// rather than hang the loading thread, whose next stop would then kill it and abort the process.
TEST_F (FileManagerTest, SampleThatIsAFifoIsReportedAndTheLoadEnds)
{
    writeSine (folder.getChildFile ("fine.wav"), 220.0);
    const auto fifo = folder.getChildFile ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto file = writePreset ("Pipe.qspreset", R"(<QuorelSampler><groups><group>
        <sample path="pipe.wav"/><sample path="fine.wav"/>
        </group></groups></QuorelSampler>)");

    ASSERT_TRUE (open (file).success);
    const bool completed = waitForCompletion();

    if (!completed)
    {
        // Release a reader stuck in the open, so that the failure is reported instead of the
        // clean-up aborting on a thread that never ends.
        const int writer = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);

        if (writer >= 0)
            ::close (writer);
    }

    ASSERT_TRUE (completed);
    EXPECT_EQ (messageLines(), juce::StringArray ({ "pipe.wav: ERROR|1", "fine.wav: OK|0" }));
    EXPECT_EQ (manager().getNumMissingSamples(), 1);
    EXPECT_EQ (sampler.getNumSounds(), 1);

    manager().unloadPreset (true, true);
    EXPECT_EQ (sampler.getNumSounds(), 0);
}
#endif

/** A 16-bit PCM file whose header claims a rate and a data size of its own choosing, followed by
    the frames it really has: a WAV (little-endian) or an AIFF (big-endian). */
void writeLyingPcm (const juce::File& file, bool aiff, int channels, double claimedRate, juce::uint32 claimedDataBytes,
                    int framesOnDisk)
{
    juce::MemoryOutputStream out;
    const auto bytesPerFrame = (juce::uint32) channels * 2;

    if (aiff)
    {
        out.write ("FORM", 4);
        out.writeIntBigEndian (0x7ffffff0);
        out.write ("AIFFCOMM", 8);
        out.writeIntBigEndian (18);
        out.writeShortBigEndian ((short) channels);
        out.writeIntBigEndian ((int) (claimedDataBytes / bytesPerFrame));
        out.writeShortBigEndian (16);

        // The rate as an 80-bit extended float: exponent, then a mantissa with its integer bit.
        int exponent = 0;
        const auto mantissa = std::frexp (claimedRate, &exponent);
        out.writeShortBigEndian ((short) (16382 + exponent));
        out.writeInt64BigEndian ((juce::int64) (juce::uint64) (mantissa * 18446744073709551616.0));
        out.write ("SSND", 4);
        out.writeIntBigEndian ((int) (claimedDataBytes + 8));
        out.writeIntBigEndian (0);
        out.writeIntBigEndian (0);
    }
    else
    {
        out.write ("RIFF", 4);
        out.writeInt ((int) 0xffffffff);
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort (1);
        out.writeShort ((short) channels);
        out.writeInt ((int) (juce::uint32) claimedRate);
        out.writeInt ((int) ((juce::uint32) claimedRate * bytesPerFrame));
        out.writeShort ((short) bytesPerFrame);
        out.writeShort (16);
        out.write ("data", 4);
        out.writeInt ((int) claimedDataBytes);
    }

    for (int i = 0; i < framesOnDisk * channels; ++i)
    {
        const auto value = (short) (8000.0 * std::sin (0.05 * i));
        aiff ? out.writeShortBigEndian (value) : out.writeShort (value);
    }

    file.deleteFile();
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
}

struct LyingHeaderCase
{
    const char* name;
    bool aiff;
    double claimedRate;
};

class LyingHeaderTest : public FileManagerTest, public ::testing::WithParamInterface<LyingHeaderCase>
{
};

// A header that claims a rate of a gigahertz or more and 4 GB of data over a thousand frames: memory
// mode holds the thousand frames the file has, not what the header says.
TEST_P (LyingHeaderTest, MemoryModeHoldsOnlyWhatTheFileHas)
{
    const juce::String name = GetParam().name;
    writeLyingPcm (folder.getChildFile (name), GetParam().aiff, 1, GetParam().claimedRate, 0xfffffff0u, 1000);
    const auto file = writePreset ("Lying.qspreset", "<QuorelSampler><groups><group><sample path=\"" + name
                                                         + "\" playbackMode=\"memory\"/></group></groups></QuorelSampler>");

    ASSERT_TRUE (open (file).success);
    ASSERT_TRUE (waitForCompletion());

    EXPECT_EQ (messageLines(), juce::StringArray ({ name + ": OK|0" }));
    auto* sampleFile = cache.findOrCreate (name);
    ASSERT_TRUE (sampleFile->isReady());
    EXPECT_EQ (sampleFile->getLength(), 1000);
    EXPECT_EQ (sampleFile->getMemoryFrames(), 1000);
    ASSERT_NE (sampleFile->getMemoryBuffer(), nullptr);
    EXPECT_EQ (sampleFile->getMemoryBuffer()->audio.getNumSamples(), 1000 + QSWaveCacheFile::guardFrames);
    EXPECT_EQ (sampler.getNumSounds(), 1);
}

INSTANTIATE_TEST_SUITE_P (Formats, LyingHeaderTest,
                          ::testing::Values (LyingHeaderCase { "lie.wav", false, 2147483647.0 },
                                             // The AIFF reader takes no rate from 2^30 Hz on.
                                             LyingHeaderCase { "lie.aif", true, 1.0e9 }),
                          [] (const auto& info)
                          { return juce::String (info.param.name).replaceCharacter ('.', '_').toStdString(); });

/** Bytes of the given 32-bit little-endian words, then count zero bytes. */
juce::MemoryBlock words (std::initializer_list<juce::uint32> values, size_t zeros = 0)
{
    juce::MemoryOutputStream out;

    for (const auto value : values)
        out.writeInt ((int) value);

    out.writeRepeatedByte (0, zeros);
    return out.getMemoryBlock();
}

/** An "adtl" label list of the given records, each a type, a claimed length and its bytes. */
qstest::WavChunk labelList (const std::vector<qstest::WavChunk>& records)
{
    juce::MemoryOutputStream out;
    out.write ("adtl", 4);

    for (const auto& record : records)
    {
        out.write (record.type.toRawUTF8(), 4);
        out.writeInt ((int) record.claimedLength);
        out << record.bytes;
    }

    return qstest::wavChunk ("LIST", out.getMemoryBlock());
}

struct DamagedChunkCase
{
    const char* name;
    std::function<std::vector<qstest::WavChunk>()> extraChunks; // after the format chunk
    bool beforeTheFrames;
    const char* message; // how the message on the file starts; nothing for a file that loads
};

/** Opens a preset of a sample whose chunks a case wrote, and of one that is fine. */
class OddSampleTest : public FileManagerTest
{
protected:
    /** Loads the preset and checks that the odd file loads (no message) or is refused with a
        message that starts so, that the load completes and that the fine file plays; returns the
        reader the sample editor gets for the odd file. */
    std::unique_ptr<juce::AudioFormatReader> loadAndCheck (const juce::String& oddName, const char* message)
    {
        writeSine (folder.getChildFile ("fine.wav"), 220.0);
        const auto file = writePreset ("Odd.qspreset", "<QuorelSampler><groups><group><sample path=\"" + oddName
                                                           + "\"/><sample path=\"fine.wav\"/></group></groups></QuorelSampler>");

        EXPECT_TRUE (open (file).success);
        EXPECT_TRUE (waitForCompletion());

        const auto lines = messageLines();
        // The sample editor's waveform and details read through the processor's formats.
        std::unique_ptr<juce::AudioFormatReader> editorReader (
            processor->formatManager.createReaderFor (folder.getChildFile (oddName)));
        EXPECT_EQ (editorReader != nullptr, message == nullptr);

        if (message == nullptr)
        {
            EXPECT_EQ (lines, juce::StringArray (oddName + ": OK|0", "fine.wav: OK|0"));
            EXPECT_EQ (sampler.getNumSounds(), 2);
            EXPECT_EQ (cache.findOrCreate (oddName)->getLength(), 4410);
            return editorReader;
        }

        EXPECT_EQ (lines.size(), 3) << lines.joinIntoString ("\n");
        EXPECT_TRUE (lines[0].startsWith (oddName + ": not read: " + message)) << lines[0];
        EXPECT_TRUE (lines[0].endsWith ("|1")) << lines[0];
        EXPECT_EQ (lines[1], oddName + ": ERROR|1");
        EXPECT_EQ (lines[2], "fine.wav: OK|0");
        EXPECT_EQ (manager().getNumMissingSamples(), 1);
        EXPECT_EQ (sampler.getNumSounds(), 1);
        return editorReader;
    }
};

class DamagedChunkTest : public OddSampleTest, public ::testing::WithParamInterface<DamagedChunkCase>
{
};

// A chunk whose length or records reach past the file would have JUCE's reader allocate and walk
// what it claims (a 2 KB file claiming 420 MB of cue points never finishes loading): the file is
// refused with a message naming it, the load completes and the other samples play. Chunks that
// tell the truth load as before.
TEST_P (DamagedChunkTest, IsRefusedWithAMessageAndTheOtherSamplesPlay)
{
    auto chunks = qstest::sineWavChunks (4410, 330.0);
    const auto extra = GetParam().extraChunks();
    chunks.insert (GetParam().beforeTheFrames ? chunks.begin() + 1 : chunks.end(), extra.begin(), extra.end());
    ASSERT_TRUE (qstest::writeWavChunks (folder.getChildFile ("odd.wav"), chunks));
    loadAndCheck ("odd.wav", GetParam().message);
}

INSTANTIATE_TEST_SUITE_P (
    Chunks, DamagedChunkTest,
    ::testing::Values (
        DamagedChunkCase { "CuePointsClaimingFarMoreThanTheFile",
                           [] {
                               return std::vector<qstest::WavChunk> { { "cue ", 0x1916113au, words ({ 0x60300000u }, 60) } };
                           },
                           true, "its \"cue \" chunk claims 420876602 bytes, but the file ends " },
        DamagedChunkCase {
            "ListAfterTheFramesClaimingMoreThanTheFile",
            [] {
                return std::vector<qstest::WavChunk> { { "LIST", 0x7ffffff0u, juce::MemoryBlock ("INFOINAM\4\0\0\0abcd", 16) } };
            },
            false, "its \"LIST\" chunk claims 2147483632 bytes, but the file ends " },
        DamagedChunkCase { "BroadcastDetailsClaimingFourGigabytes",
                           [] {
                               return std::vector<qstest::WavChunk> { { "bext", 0xfffffff0u, juce::MemoryBlock (602, true) } };
                           },
                           true, "its \"bext\" chunk claims 4294967280 bytes" },
        DamagedChunkCase { "LabelsShorterThanTheirIdentifiers",
                           [] {
                               return std::vector<qstest::WavChunk> { labelList (
                                   std::vector<qstest::WavChunk> (200, qstest::WavChunk { "labl", 0, {} })) };
                           },
                           false, "its label list holds a \"labl\" record of 0 bytes" },
        DamagedChunkCase { "MoreLoopsThanASampleFileMayHave",
                           []
                           {
                               return std::vector<qstest::WavChunk> { qstest::wavChunk (
                                   "smpl", words ({ 0, 0, 22675, 60, 0, 0, 0, 70000, 0 }, 24 * 70000)) };
                           },
                           false, "its \"smpl\" chunk lists 70000 points" },
        DamagedChunkCase { "HonestCuesLoopsAndLabels",
                           []
                           {
                               return std::vector<qstest::WavChunk> {
                                   qstest::wavChunk ("cue ",
                                                     words ({ 2, 1, 0, 0x61746164, 0, 0, 100, 2, 0, 0x61746164, 0, 0, 200 })),
                                   qstest::wavChunk ("smpl", words ({ 0, 0, 22675, 60, 0, 0, 0, 1, 0, 0, 0, 100, 4000, 0, 0 })),
                                   labelList ({ qstest::wavChunk ("labl", words ({ 1, 0x00656e6f })) })
                               };
                           },
                           false, nullptr }),
    [] (const auto& info) { return std::string (info.param.name); });

/** An AIFF "COMM" chunk of a mono 16-bit file of the frames at the rate (an 80-bit float), with
    the compression type of an AIFC file when one is given. */
qstest::WavChunk aiffCommon (double rate, int frames, const char* compression = nullptr)
{
    juce::MemoryOutputStream out;
    out.writeShortBigEndian (1);
    out.writeIntBigEndian (frames);
    out.writeShortBigEndian (16);
    int exponent = 0;
    const auto mantissa = std::frexp (rate, &exponent);
    out.writeShortBigEndian ((short) (16382 + exponent));
    out.writeInt64BigEndian ((juce::int64) (juce::uint64) (mantissa * 18446744073709551616.0));

    if (compression != nullptr)
        out.write (compression, 4);

    return qstest::wavChunk ("COMM", out.getMemoryBlock());
}

/** An "SSND" chunk of a 16-bit sine's frames in the byte order given. */
qstest::WavChunk aiffSound (int frames, bool littleEndian = false)
{
    juce::MemoryOutputStream out;
    out.writeIntBigEndian (0);
    out.writeIntBigEndian (0);

    for (int i = 0; i < frames; ++i)
    {
        const auto value = (short) std::lround (16000.0 * std::sin (juce::MathConstants<double>::twoPi * 330.0 * i / 44100.0));
        if (littleEndian)
            out.writeShort (value);
        else
            out.writeShortBigEndian (value);
    }

    return qstest::wavChunk ("SSND", out.getMemoryBlock());
}

struct DamagedAiffCase
{
    const char* name;
    const char* formType;
    std::function<std::vector<qstest::WavChunk>()> chunks;
    const char* message; // how the message on the file starts; nothing for a file that loads
};

class DamagedAiffTest : public OddSampleTest, public ::testing::WithParamInterface<DamagedAiffCase>
{
};

// JUCE's AIFF reader leaves the frames' byte order unset for a rate or a compression it does not
// take, yet its mapped reader is made for any file that claims frames; and it allocates what an
// instrument chunk claims. Such a file is refused with a message naming it, the load completes and
// the other samples play; files that tell the truth, in either byte order, load as before.
TEST_P (DamagedAiffTest, IsRefusedWithAMessageAndTheOtherSamplesPlay)
{
    ASSERT_TRUE (qstest::writeAiffChunks (folder.getChildFile ("odd.aif"), GetParam().formType, GetParam().chunks()));
    const auto editorReader = loadAndCheck ("odd.aif", GetParam().message);

    if (GetParam().message == nullptr && editorReader != nullptr)
    {
        // The frames read in the file's byte order: a sine of 16000 / 32768 at its peak.
        juce::AudioBuffer<float> frames (1, 4410);
        ASSERT_TRUE (editorReader->read (&frames, 0, 4410, 0, true, false));
        EXPECT_NEAR (frames.getMagnitude (0, 4410), 16000.0f / 32768.0f, 1.0e-3f);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Chunks, DamagedAiffTest,
    ::testing::Values (
        DamagedAiffCase { "RateOfTwoToTheThirtyFirst", "AIFF",
                          [] {
                              return std::vector<qstest::WavChunk> { aiffCommon (2147483648.0, 4410), aiffSound (4410) };
                          },
                          "its \"COMM\" chunk gives no sample rate that can be played" },
        DamagedAiffCase { "RateBelowOneHertz", "AIFF",
                          [] {
                              return std::vector<qstest::WavChunk> { aiffCommon (0.5, 4410), aiffSound (4410) };
                          },
                          "its \"COMM\" chunk gives no sample rate that can be played" },
        DamagedAiffCase { "CompressionItCannotRead", "AIFC",
                          [] {
                              return std::vector<qstest::WavChunk> { aiffCommon (44100.0, 4410, "ima4"), aiffSound (4410) };
                          },
                          "its \"COMM\" chunk names the compression \"ima4\", which cannot be read" },
        DamagedAiffCase { "InstrumentDetailsClaimingFourGigabytes", "AIFF",
                          []
                          {
                              return std::vector<qstest::WavChunk> { aiffCommon (44100.0, 4410),
                                                                     { "INST", 0xfffffff0u, juce::MemoryBlock (20, true) },
                                                                     aiffSound (4410) };
                          },
                          "its \"INST\" chunk claims 4294967280 bytes, but the file ends " },
        // Both are walked entry by entry to the count they give, past the file's end too.
        DamagedAiffCase { "MarkersMoreThanTheChunkHolds", "AIFF",
                          []
                          {
                              juce::MemoryBlock markers (232, true);
                              markers[0] = (char) 0xff;
                              markers[1] = (char) 0xfd;
                              return std::vector<qstest::WavChunk> { aiffCommon (44100.0, 4410), qstest::wavChunk ("MARK", markers),
                                                                     aiffSound (4410) };
                          },
                          "its \"MARK\" chunk claims 65533 entries, but holds at most 28" },
        DamagedAiffCase { "CommentsMoreThanTheChunkHolds", "AIFF",
                          []
                          {
                              return std::vector<qstest::WavChunk> { aiffCommon (44100.0, 4410),
                                                                     qstest::wavChunk ("COMT", juce::MemoryBlock ("\0\3\0\0\0\0\0\0\0\0", 10)),
                                                                     aiffSound (4410) };
                          },
                          "its \"COMT\" chunk claims 3 entries, but holds at most 1" },
        DamagedAiffCase { "HonestInstrumentAndMarkers", "AIFF",
                          []
                          {
                              return std::vector<qstest::WavChunk> {
                                  aiffCommon (44100.0, 4410), qstest::wavChunk ("INST", juce::MemoryBlock (20, true)),
                                  qstest::wavChunk ("MARK", juce::MemoryBlock ("\0\1\0\1\0\0\0\144\3one", 12)), aiffSound (4410)
                              };
                          },
                          nullptr },
        DamagedAiffCase { "HonestLittleEndianFrames", "AIFC",
                          [] {
                              return std::vector<qstest::WavChunk> { aiffCommon (44100.0, 4410, "sowt"), aiffSound (4410, true) };
                          },
                          nullptr }),
    [] (const auto& info) { return std::string (info.param.name); });

#if !JUCE_WINDOWS
// A file that does hold 2 GB (sparse on disk) at a header rate of 2^31 - 1 Hz would need 4 GB in
// memory: it is refused with a message, and the load goes on.
TEST_F (FileManagerTest, WholeFileBeyondTheMemoryBudgetIsRefusedWithAMessage)
{
    const auto big = folder.getChildFile ("big.wav");
    const juce::uint32 dataBytes = 0x7ffffff0u;
    writeLyingPcm (big, false, 2, 2147483647.0, dataBytes, 16);
    ASSERT_EQ (::truncate (big.getFullPathName().toRawUTF8(), (off_t) (44 + dataBytes)), 0);
    writeSine (folder.getChildFile ("fine.wav"), 220.0);

    const auto file = writePreset ("Big.qspreset", R"(<QuorelSampler><groups><group>
        <sample path="big.wav" playbackMode="memory"/><sample path="fine.wav" playbackMode="memory"/>
        </group></groups></QuorelSampler>)");

    ASSERT_TRUE (open (file).success);
    ASSERT_TRUE (waitForCompletion());

    const auto lines = messageLines();
    ASSERT_EQ (lines.size(), 4) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines[0].startsWith ("big.wav: too large to hold in memory (4096 MB, at most ")) << lines[0];
    EXPECT_TRUE (lines[0].endsWith (" MB)|1")) << lines[0];
    EXPECT_EQ (lines[1], "big.wav: out of Memory!|1");
    EXPECT_EQ (lines[2], "big.wav: ERROR|1");
    EXPECT_EQ (lines[3], "fine.wav: OK|0");
    auto* bigFile = cache.findOrCreate ("big.wav");
    EXPECT_EQ (bigFile->getLength(), (int) (dataBytes / 4));
    EXPECT_FALSE (bigFile->isInMemory());
    EXPECT_EQ (bigFile->getMemoryBuffer(), nullptr);
    EXPECT_EQ (sampler.getNumSounds(), 1);
}

// Where the whole-file buffers are made for a change of engine mode: the settings dialog's
// change, a host's prepare, and the end of a load, when the mode changed without its buffers.
enum class MemoryModeEntry
{
    engineSettings,
    prepare,
    loadEnd
};

class MemoryRefusalTest : public FileManagerTest, public ::testing::WithParamInterface<MemoryModeEntry>
{
protected:
    /** The left channel's RMS over a note of half a second, rendered through the processor. */
    double noteLevel (int note)
    {
        constexpr int block = 256;
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), block);
        std::vector<float> left;

        for (int done = 0; done < 22050; done += block)
        {
            juce::MidiBuffer midi;

            if (done == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), 0);

            processor->processBlock (buffer, midi);
            left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        }

        juce::MidiBuffer off;
        off.addEvent (juce::MidiMessage::noteOff (1, note), 0);
        processor->processBlock (buffer, off);

        return qsmeasure::rms (left, 4096, left.size() - 4096);
    }
};

// The 2 GB file cannot be held in memory. Wherever that is found, it is reported in the loading
// messages, the load completes, nothing is thrown at the host or the dialog, and the sound that
// fits (after the refused one in the group) is held in memory and plays.
TEST_P (MemoryRefusalTest, ReportsTheSoundThatDoesNotFitAndPlaysTheOthers)
{
    const auto big = folder.getChildFile ("big.wav");
    const juce::uint32 dataBytes = 0x7ffffff0u;
    writeLyingPcm (big, false, 2, 2147483647.0, dataBytes, 16);
    ASSERT_EQ (::truncate (big.getFullPathName().toRawUTF8(), (off_t) (44 + dataBytes)), 0);
    writeSine (folder.getChildFile ("fine.wav"), 220.0, 44100);

    const auto file = writePreset ("Big.qspreset", R"(<QuorelSampler><groups><group attack="0" release="0.01">
        <sample path="big.wav" loNote="0" hiNote="59" rootNote="57"/>
        <sample path="fine.wav" loNote="60" hiNote="127" rootNote="69"/>
        </group></groups></QuorelSampler>)");

    processor->prepareToPlay (44100.0, 256);
    processor->setEngineSettings (100, false, QSMPESampler::streamingMode, 16384, 16384);

    if (GetParam() == MemoryModeEntry::loadEnd)
    {
        // The mode changes with its buffers left to be made: the end of the next load makes them.
        sampler.setEngineMode (QSMPESampler::memoryMode);
        ASSERT_TRUE (open (file).success);
        ASSERT_TRUE (waitForCompletion()) << "the load never completed";
    }
    else
    {
        ASSERT_TRUE (open (file).success);
        ASSERT_TRUE (waitForCompletion());
        ASSERT_EQ (sampler.getNumSounds(), 2);

        if (GetParam() == MemoryModeEntry::engineSettings)
        {
            EXPECT_NO_THROW (processor->setEngineSettings (100, false, QSMPESampler::memoryMode, 16384, 16384));
        }
        else
        {
            sampler.setEngineMode (QSMPESampler::memoryMode);
            EXPECT_NO_THROW (processor->prepareToPlay (44100.0, 256));
        }
    }

    EXPECT_FALSE (sampler.getBuffersNeedInit());
    EXPECT_TRUE (messageLines().contains ("big.wav: out of Memory!|1")) << messageLines().joinIntoString ("\n");
    EXPECT_FALSE (cache.findOrCreate ("big.wav")->isInMemory());
    EXPECT_TRUE (cache.findOrCreate ("fine.wav")->isInMemory());
    EXPECT_GT (noteLevel (69), 0.05);
}

std::string nameMemoryModeEntry (const ::testing::TestParamInfo<MemoryModeEntry>& info)
{
    const char* const names[] = { "EngineSettings", "Prepare", "LoadEnd" };
    return names[(int) info.param];
}

INSTANTIATE_TEST_SUITE_P (Entries, MemoryRefusalTest,
                          ::testing::Values (MemoryModeEntry::engineSettings, MemoryModeEntry::prepare, MemoryModeEntry::loadEnd),
                          nameMemoryModeEntry);
#endif

/** A preset that asks for a newer program and misses its sample, opened with dialogs that
    answer the version check with "older"; waits for that question. */
class VersionQuestionTest : public FileManagerTest
{
protected:
    ~VersionQuestionTest() override { manager().setDialogs (nullptr); }

    bool openAndWaitForTheQuestion()
    {
        // The manager's timer verifies as soon as loading is complete, so the answer is set first.
        dialogs.programIsOlder = true;
        manager().setDialogs (&dialogs);
        const auto file = writePreset (
            "Gone.qspreset",
            R"(<QuorelSampler minVersion="99.0.0"><groups><group><sample path="gone.wav"/></group></groups></QuorelSampler>)");
        return open (file).success && qstest::pumpUntil ([&] { return !dialogs.minimumVersions.isEmpty(); }, 10000);
    }

    RecordingDialogs dialogs;
};

TEST_F (VersionQuestionTest, VerificationShowsTheSampleLoadingDialogForMissingSamples)
{
    // The first tick after loading asks about the version, and that verification ends there.
    ASSERT_TRUE (openAndWaitForTheQuestion());
    EXPECT_EQ (dialogs.minimumVersions, juce::StringArray ({ "99.0.0" }));
    EXPECT_EQ (dialogs.sampleLoadingShown, 0);
    EXPECT_FALSE (state().verified.load());

    // The rest waits for the answer: shown meanwhile, the missing samples would cover the
    // question, and the answer would show them again.
    qstest::pumpFor (350);
    EXPECT_EQ (dialogs.sampleLoadingShown, 0);
    EXPECT_FALSE (state().verified.load());

    // The answer goes on without the version question.
    manager().verifyPreset (false);
    EXPECT_EQ (dialogs.sampleLoadingShown, 1);
    EXPECT_EQ (dialogs.minimumVersions.size(), 1);
    EXPECT_TRUE (state().verified.load());
    EXPECT_TRUE (dialogs.missingLibraries.isEmpty());

    qstest::pumpFor (250);
    EXPECT_EQ (dialogs.sampleLoadingShown, 1);
}

TEST_F (VersionQuestionTest, VerificationGoesOnWhenTheEditorAskingTheVersionCloses)
{
    ASSERT_TRUE (openAndWaitForTheQuestion());

    // Closed unanswered: the next tick checks the samples and finds no editor to show them in.
    manager().setDialogs (nullptr);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return state().verified.load(); }, 3000));
    EXPECT_EQ (dialogs.sampleLoadingShown, 0);
    EXPECT_EQ (dialogs.minimumVersions.size(), 1);
}

TEST_F (FileManagerTest, VerificationWithoutAnEditorWaitsForOne)
{
    const auto file = writePreset ("Gone.qspreset",
                                   R"(<QuorelSampler><groups><group><sample path="gone.wav"/></group></groups></QuorelSampler>)");
    ASSERT_TRUE (open (file).success);
    ASSERT_TRUE (waitForCompletion());
    ASSERT_TRUE (qstest::pumpUntil ([this] { return state().verified.load(); }, 3000));
    EXPECT_FALSE (state().verifiedWithEditor.load());

    RecordingDialogs dialogs;
    manager().setDialogs (&dialogs);
    manager().verifyPreset (true);
    EXPECT_EQ (dialogs.sampleLoadingShown, 1);
    EXPECT_TRUE (state().verifiedWithEditor.load());
}

TEST_F (FileManagerTest, BundleOutsideTheLibraryFolderAsksBeforeInstalling)
{
    RecordingDialogs dialogs;
    const auto bundle = folder.getChildFile ("Strings.qsbundle");
    bundle.createDirectory();

    // Without an editor nobody can answer: nothing is opened.
    EXPECT_FALSE (manager().openFileWithInstallPrompt (juce::URL (bundle), true, false, QSLoadOrigin::user).success);

    manager().setDialogs (&dialogs);
    const auto result = manager().openFileWithInstallPrompt (juce::URL (bundle), true, false, QSLoadOrigin::user);
    EXPECT_TRUE (result.success);
    EXPECT_TRUE (result.firstUrl.isEmpty());
    EXPECT_EQ (dialogs.questions, juce::StringArray ({ "Would you like to install this preset\ninto your instrument library?" }));

    // A preset is opened without a question.
    const auto preset = writePreset ("Plain.qspreset", "<QuorelSampler/>");
    EXPECT_TRUE (manager().openFileWithInstallPrompt (juce::URL (preset), true, false, QSLoadOrigin::user).success);
    EXPECT_EQ (dialogs.questions.size(), 1);
}

TEST_F (FileManagerTest, ReadsReferenceFrequencyAndVelocityAttributes)
{
    const auto a = writePreset (
        "A432.qspreset", R"(<QuorelSampler _tuningA69Frequency="432" _velocityPreprocessorRandom="100" _mpeTimbreMin="-0.5"/>)");
    ASSERT_TRUE (open (a).success);
    EXPECT_FLOAT_EQ (processor->tuningManager.getA4Frequency(), 432.0f);
    EXPECT_EQ (processor->velocityPreprocessor.getRandom(), 64);
    EXPECT_FLOAT_EQ (processor->getTimbreMin(), 0.0f);

    // A preset that names no reference frequency plays at 440 Hz again.
    const auto b = writePreset ("Plain.qspreset", "<QuorelSampler/>");
    ASSERT_TRUE (open (b).success);
    EXPECT_FLOAT_EQ (processor->tuningManager.getA4Frequency(), 440.0f);
}

TEST_F (FileManagerTest, ProcessorRendersSilenceWhileLoading)
{
    processor->prepareToPlay (44100.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.applyGain (0.0f);
    buffer.setSample (0, 0, 1.0f);
    juce::MidiBuffer midi;
    state().loading = true;
    processor->processBlock (buffer, midi);
    state().loading = false;
    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
}

//==============================================================================
class RecentFilesTest : public ::testing::Test
{
protected:
    QSSettingsStore store { "RecentFilesTest.xml" };
    juce::PropertiesFile& settings() { return *store.getUserSettings(); }
};

TEST_F (RecentFilesTest, KeepsTheTenNewestInTheSettings)
{
    QSRecentFiles files (store);
    files.load();

    for (int i = 0; i < 11; ++i)
        files.addFile ("Preset " + juce::String (i), juce::URL ("file:///presets/" + juce::String (i) + ".qspreset"), {});

    const auto entries = files.getEntries();
    ASSERT_EQ (entries.size(), 10);
    EXPECT_EQ (entries.getFirst().friendlyName, "Preset 10");
    EXPECT_EQ (entries.getLast().friendlyName, "Preset 1");
    EXPECT_EQ (settings().getIntValue ("numRecentFiles"), 10);
    EXPECT_EQ (settings().getValue ("recentFile00FriendlyName"), "Preset 10");
    EXPECT_EQ (settings().getValue ("recentFile09FriendlyName"), "Preset 1");

    QSRecentFiles reread (store);
    reread.load();
    ASSERT_EQ (reread.getEntries().size(), 10);
    EXPECT_EQ (reread.getEntries()[3].url, entries[3].url);
}

TEST_F (RecentFilesTest, ReopeningKeepsTheOrderAndClearingLeavesOldKeys)
{
    QSRecentFiles files (store);
    files.addFile ("A", juce::URL ("file:///a.qspreset"), {});
    files.addFile ("B", juce::URL ("file:///b.qspreset"), {});
    files.addFile ("A again", juce::URL ("file:///a.qspreset"), {});
    EXPECT_EQ (files.getEntries()[0].friendlyName, "B");
    EXPECT_EQ (files.getEntries().size(), 2);

    files.clear();
    EXPECT_EQ (settings().getIntValue ("numRecentFiles", -1), 0);
    EXPECT_EQ (settings().getValue ("recentFile00FriendlyName"), "B");

    QSRecentFiles reread (store);
    reread.load();
    EXPECT_TRUE (reread.getEntries().isEmpty());
}

TEST_F (RecentFilesTest, ALongerStoredListIsKeptUntilTheNextAddition)
{
    settings().setValue ("numRecentFiles", 12);

    for (int i = 0; i < 12; ++i)
    {
        settings().setValue (QSRecentFiles::makeKey (i, "FriendlyName"), "P" + juce::String (i));
        settings().setValue (QSRecentFiles::makeKey (i, "Url"), "file:///p" + juce::String (i));
        settings().setValue (QSRecentFiles::makeKey (i, "Bookmark"), i == 0 ? "garbage" : "3.AAAA");
    }

    QSRecentFiles files (store);
    files.load();
    ASSERT_EQ (files.getEntries().size(), 12);
    EXPECT_EQ (files.getEntries()[0].bookmark.getSize(), 0u);
    EXPECT_EQ (files.getEntries()[1].bookmark.getSize(), 3u);

    files.addFile ("New", juce::URL ("file:///new"), {});
    EXPECT_EQ (files.getEntries().size(), 10);
    EXPECT_EQ (files.getEntries()[0].friendlyName, "New");
}

/** A stored list as a settings file may hold it: a count, and the keys of some entries. */
struct StoredListCase
{
    const char* name;
    int storedCount;
    int entriesWritten;
    int missingEntry; // an entry number left out of the file; -1: none
    int expectedEntries;
};

void PrintTo (const StoredListCase& c, std::ostream* os)
{
    *os << c.name;
}

class StoredRecentFilesTest : public ::testing::TestWithParam<StoredListCase>
{
protected:
    ~StoredRecentFilesTest() override
    {
        // Read afresh: the processor may have written the file since this test did.
        QSSettingsStore store (QSAudioProcessor::settingsFileName);
        removeEntries (*store.getUserSettings(), GetParam().entriesWritten);
        store.saveIfNeeded();
    }

    static void removeEntries (juce::PropertiesFile& settings, int count)
    {
        settings.removeValue ("numRecentFiles");

        for (int i = 0; i < count; ++i)
            for (const auto* part : { "FriendlyName", "Url", "Bookmark" })
                settings.removeValue (QSRecentFiles::makeKey (i, part));
    }
};

TEST_P (StoredRecentFilesTest, ProcessorReadsTheEntriesThereAreAndAtMostAHundred)
{
    const auto& c = GetParam();
    {
        QSSettingsStore store (QSAudioProcessor::settingsFileName);
        auto& settings = *store.getUserSettings();
        // Whatever earlier opens in this process left in the shared file goes first.
        removeEntries (settings, QSRecentFiles::maxStoredEntries * 2);
        settings.setValue ("numRecentFiles", c.storedCount);

        for (int i = 0; i < c.entriesWritten; ++i)
        {
            if (i == c.missingEntry)
                continue;

            // One key of the three is enough for an entry to be there.
            settings.setValue (QSRecentFiles::makeKey (i, "Url"), "file:///p" + juce::String (i));

            if (i % 3 != 1)
                settings.setValue (QSRecentFiles::makeKey (i, "FriendlyName"), "P" + juce::String (i));
        }

        store.saveIfNeeded();
    }

    // What every start of the program and every plug-in scan does.
    auto processor = std::make_unique<QSAudioProcessor>();
    const auto entries = processor->fileManager.getRecentFiles().getEntries();
    ASSERT_EQ (entries.size(), c.expectedEntries);

    for (int i = 0; i < entries.size(); ++i)
    {
        EXPECT_EQ (entries[i].url, juce::URL ("file:///p" + juce::String (i))) << i;
        EXPECT_EQ (entries[i].friendlyName, i % 3 != 1 ? "P" + juce::String (i) : juce::String()) << i;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Lists, StoredRecentFilesTest,
    ::testing::Values (StoredListCase { "Twelve", 12, 12, -1, 12 }, StoredListCase { "CountOfAMillion", 1000000, 3, -1, 3 },
                       StoredListCase { "CountNearTheIntegerMaximum", 2147483647, 3, -1, 3 },
                       StoredListCase { "EndsAtTheFirstMissingEntry", 12, 12, 5, 5 },
                       StoredListCase { "AHundredAtMost", 150, 150, -1, 100 }, StoredListCase { "NegativeCount", -4, 3, -1, 0 }),
    [] (const ::testing::TestParamInfo<StoredListCase>& caseInfo) { return std::string (caseInfo.param.name); });

//==============================================================================
TEST (SampleLoadingState, ResetAndCounts)
{
    QSSampleLoadingState state;
    state.totalSamples = 3;
    state.sampleLoaded ("x.wav");
    EXPECT_EQ (state.loadedSamples.load(), 1);
    EXPECT_NEAR (state.progress.load(), 1.0 / 3.0, 1e-9);
    state.loading = true;
    state.verified = true;
    state.loadingComplete();
    EXPECT_EQ (state.status.load(), 12);
    EXPECT_FALSE (state.loading.load());
    EXPECT_FALSE (state.verified.load());

    state.reset();
    EXPECT_EQ (state.status.load(), 0);
    EXPECT_EQ (state.loadOrigin.load(), 1);
    EXPECT_TRUE (state.getMessages().empty());
    EXPECT_FALSE (state.isPresetLoaded());
}
} // namespace
