#pragma once

#include "core/QSLogger.h"
#include "engine/QSSignalMeasures.h"
#include "library/QSFileManager.h"
#include "library/QSRecordingDialogs.h"
#include "library/database/QSSqliteConnection.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSSampleFiles.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

/*
    Libraries as a musician meets them: folders, bundles and archives made by the test with
    generated samples, opened through the library manager of a processor that renders them.
*/
namespace qstest
{
constexpr double libraryTestRate = 44100.0;
constexpr int libraryTestBlockSize = 256;

/** A mono 24-bit WAV of a sine: a second of it unless told otherwise. */
inline void writeLibrarySine (const juce::File& file, double frequency, int frames = 44100)
{
    writeSineFile (file, libraryTestRate, frames, frequency, 0.5f, 24);
}

/** A preset that plays one sample on every key, the sample's own pitch at note 69. */
inline juce::String onePitchPreset (const juce::String& samplePath)
{
    return "<QuorelSampler><groups><group attack=\"0\" release=\"0.01\"><sample path=\"" + samplePath
           + "\" loNote=\"0\" hiNote=\"127\" rootNote=\"69\"/></group></groups></QuorelSampler>";
}

/** A library folder: "QSLibraryInfo.xml" and one preset per (name, frequency) with its sample. */
inline void writeLibraryFolder (const juce::File& folder, const std::vector<std::pair<juce::String, double>>& presets)
{
    folder.createDirectory();
    folder.getChildFile ("QSLibraryInfo.xml")
        .replaceWithText ("<QuorelSamplerLibraryInfo name=\"" + folder.getFileNameWithoutExtension() + "\"/>");

    for (const auto& [name, frequency] : presets)
    {
        writeLibrarySine (folder.getChildFile ("Samples").getChildFile (name + ".wav"), frequency);
        folder.getChildFile (name + ".qspreset").replaceWithText (onePitchPreset ("Samples/" + name + ".wav"));
    }
}

/** Zips every file below the folder under its relative path. */
inline void zipFolder (const juce::File& folder, const juce::File& archive, int compression = 9)
{
    juce::ZipFile::Builder builder;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        builder.addFile (entry.getFile(), compression, entry.getFile().getRelativePathFrom (folder));

    archive.deleteFile();
    juce::FileOutputStream out (archive);
    ASSERT_TRUE (builder.writeToStream (out, nullptr));
}

/** An archive of the given (path, text) entries, written as given. */
inline void writeEntries (const juce::File& archive, const std::vector<std::pair<juce::String, juce::String>>& entries,
                          int compression = 9)
{
    juce::ZipFile::Builder builder;

    for (const auto& [path, content] : entries)
        builder.addEntry (new juce::MemoryInputStream (content.toRawUTF8(), content.getNumBytesAsUTF8(), true), compression, path,
                          juce::Time::getCurrentTime());

    archive.deleteFile();
    juce::FileOutputStream out (archive);
    ASSERT_TRUE (builder.writeToStream (out, nullptr));
}

/** The log text of the current log file. */
inline juce::String currentLogText()
{
    auto* logger = QSLogger::getInstance();
    return logger != nullptr ? logger->getLogText() : juce::String();
}

/** Every file below the folder (links included, not followed), as paths relative to it. */
inline juce::StringArray listTree (const juce::File& folder)
{
    juce::StringArray paths;

    for (const auto& entry :
         juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::no))
        paths.add (entry.getFile().getRelativePathFrom (folder));

    paths.sort (false);
    return paths;
}

/** Plays a note through the processor for a quarter of a second and gives the pitch it sounded
    at; 0 when it stayed silent. */
inline double playedFrequency (QSAudioProcessor& processor, int note = 69)
{
    std::vector<float> left;
    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), libraryTestBlockSize);
    const int length = (int) libraryTestRate / 4;

    for (int done = 0; done < length + libraryTestBlockSize; done += libraryTestBlockSize)
    {
        juce::MidiBuffer midi;

        if (done == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        if (done + libraryTestBlockSize >= length)
            midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);

        buffer.clear();
        processor.processBlock (buffer, midi);

        for (int i = 0; i < libraryTestBlockSize; ++i)
            left.push_back (buffer.getSample (0, i));
    }

    // The note's middle, clear of its start and its release.
    std::vector<float> middle (left.begin() + 2048, left.begin() + length - 2048);
    return qsmeasure::peak (middle) < 0.01f ? 0.0 : qsmeasure::zeroCrossingFrequency (middle, libraryTestRate);
}

/** A processor prepared for offline rendering, with recording dialogs standing in for the editor. */
class LibraryTest : public ::testing::Test
{
protected:
    LibraryTest() { makeProcessor(); }

    ~LibraryTest() override { dropProcessor(); }

    void makeProcessor()
    {
        processor = std::make_unique<QSAudioProcessor>();
        processor->setNonRealtime (true);
        processor->prepareToPlay (libraryTestRate, libraryTestBlockSize);
        manager().setDialogs (&dialogs);
    }

    void dropProcessor()
    {
        if (processor == nullptr)
            return;

        manager().setDialogs (nullptr);
        processor->releaseResources();
        manager().unloadPreset (true, true);
        processor.reset();
    }

    QSFileManager& manager() { return processor->fileManager; }
    QSSampleLoadingState& state() { return manager().getLoadingState(); }
    juce::File libraryFolder() { return juce::File (manager().getLibraryFolderPath()); }

    bool waitForLoad()
    {
        return pumpUntil (
            [this] { return state().status.load() == QSSampleLoadingState::statusComplete && !state().isLoading(); }, 10000);
    }

    /** Plays a note for a quarter of a second and gives the pitch it sounded at. */
    double playedFrequency (int note = 69) { return qstest::playedFrequency (*processor, note); }

    /** Runs SQL on the processor's catalog file beside its own connection. */
    void runSql (const juce::String& sql)
    {
        auto connection = QSSqliteConnection::openFile (processor->database.getDatabaseFile());
        connection->setBusyTimeout (5000);
        connection->execute (sql.toRawUTF8());
    }

    /** Makes a temporary-folder row look as old as given. */
    void ageTemporaryFolderRow (const juce::File& folder, double hoursOld)
    {
        const auto createdAt = juce::Time::currentTimeMillis() - (juce::int64) (hoursOld * 3600.0 * 1000.0);
        runSql ("UPDATE temp_directories SET created_at = " + juce::String (createdAt) + " WHERE path = '"
                + folder.getFullPathName() + "'");
    }

    RecordingDialogs dialogs;
    std::unique_ptr<QSAudioProcessor> processor;
};
} // namespace qstest
