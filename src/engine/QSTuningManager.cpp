/*
 * Holds a scale, a keyboard mapping and the tuning built from them, and publishes the tuning as a
 * table of fractional note numbers that getTunedNote reads without a lock. A change first builds
 * the new tuning from local copies, then updates the file and state members, and ends in apply and
 * publish. The table has two buffers and a version counter, which lets a reader detect that its
 * buffer was rewritten. While the MTS client is enabled and has a master, its retuning takes
 * precedence over the table.
 */
#include "QSTuningManager.h"

#include "QSMTSESPLibrary.h"
#include "core/QSFileUtilities.h"
#include "core/QSLogger.h"

#include <cmath>
#include <thread>

namespace
{
constexpr int frequencyTablePoints = 3000;
constexpr float lowestTableFrequency = 8.0f;
constexpr float highestTableFrequency = 13000.0f;

/** The text of a tuning file, read within the manager's bounds; raises when it cannot be had. */
juce::String readTuningFile (const juce::File& file, const juce::String& kind)
{
    juce::MemoryBlock data;

    switch (readRegularFile (file, QSTuningManager::maximumFileBytes, data))
    {
        case QSBoundedRead::read:
            return juce::String::createStringFromData (data.getData(), (int) data.getSize());
        case QSBoundedRead::notRegular:
            // A missing file also arrives as notRegular; it leaves the switch for the general
            // TuningError below instead of being refused.
            if (!file.exists())
                break;

            throw QSTuningManager::FileRefused ("The " + kind + " file " + file.getFullPathName()
                                                + " is not a regular file and was not read.");
        case QSBoundedRead::tooLarge:
            // The limit is spelled out in this text, so it has to change together with
            // maximumFileBytes.
            throw QSTuningManager::FileRefused ("The " + kind + " file " + file.getFullPathName()
                                                + " is larger than 1 MiB and was not read.");
        case QSBoundedRead::unreadable:
            break;
    }

    throw Tunings::TuningError ("The " + kind + " file " + file.getFileName() + " cannot be read.");
}
} // namespace

QSTuningManager::QSTuningManager() : QSTuningManager (QSMTSESPLibrary::getShared()) { }

// The table turns Hz into a note number: 220 Hz gives 57, and 440 Hz gives 12 * 1 + 57 = 69. It
// must exist before the body runs, because reset() publishes through it.
QSTuningManager::QSTuningManager (std::shared_ptr<QSMTSLibrary> library) :
    mtsLibrary (std::move (library)),
    frequencyToNoteTable ([] (float f) { return 12.0f * std::log (f / 220.0f) / std::log (2.0f) + 57.0f; }, lowestTableFrequency,
                          highestTableFrequency, frequencyTablePoints)
{
    reset();

    // The atomic holds an owning raw pointer, which deleteClient takes back. Without a library it
    // stays null and notes come from the table.
    if (mtsLibrary != nullptr)
        mtsClient.store (mtsLibrary->createClient().release());
}

QSTuningManager::~QSTuningManager()
{
    // Done in the body, while mtsLibrary and the other members still exist.
    deleteClient();
}

float QSTuningManager::getTunedNote (int note) const noexcept
{
    if (mtsClientEnabled.load (std::memory_order_relaxed))
    {
        // Counting in must come before loading the pointer. With both sequentially consistent,
        // either deleteClient sees this reader and waits, or the reader sees the null pointer; a
        // weaker order could leave it using a deleted client.
        mtsReaders.fetch_add (1);
        const auto* client = mtsClient.load();
        float result = 0.0f;
        const bool fromMaster = client != nullptr && client->hasMaster();

        // Only the lookup is wrapped into 0 to 127, the sum keeps the real note: 130 asks for the
        // retuning of 2, and -1 for that of 127.
        if (fromMaster)
            result = (float) ((double) note + client->getRetuningInSemitones (((note % 128) + 128) % 128));

        // The client must not be touched after this, as deleteClient may then go on to destroy it.
        mtsReaders.fetch_sub (1);

        if (fromMaster)
            return result;
    }

    // A note beyond either end of the table reads the nearest entry.
    const auto index = (size_t) juce::jlimit (0, Tunings::numTableNotes - 1, note - Tunings::lowestTableNote);

    // A reader fails only when two publications overlap its read; after a few tries it plays
    // the note untuned rather than wait.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const auto before = publishedVersion.load (std::memory_order_acquire);
        // Versions 4 and 5 both select buffer 0: during 5 the writer fills buffer 1, and it
        // returns to buffer 0 only at 7.
        const auto& buffer = published[(before >> 1) & 1u];
        const bool isRetuned = buffer.retuned.load (std::memory_order_relaxed);
        const float tuned = buffer.notes[index].load (std::memory_order_relaxed);
        // Keeps the loads above ahead of the second version check. Paired with the release fence
        // in publish, it ensures that a reader that saw a newly written value also sees the
        // version that announced the writing.
        std::atomic_thread_fence (std::memory_order_acquire);
        const auto after = publishedVersion.load (std::memory_order_relaxed);

        // The buffer read is overwritten once the version reaches (before & ~1) + 3.
        if (after - (before & ~1u) < 3u)
            return isRetuned ? tuned : (float) note;
    }

    return (float) note;
}

void QSTuningManager::publish()
{
    // Version 2n: buffer n & 1 is active. 2n + 1: the other buffer is being written.
    const auto stable = publishedVersion.load (std::memory_order_relaxed);
    // Calls must not overlap: two writers would pick the same buffer and the same version numbers.
    jassert ((stable & 1u) == 0);
    auto& target = published[((stable >> 1) + 1) & 1u];

    // The odd version has to be visible before any new note, otherwise a reader could accept a
    // half-written buffer.
    publishedVersion.store (stable + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);

    target.retuned.store (retuned, std::memory_order_relaxed);

    for (int i = 0; i < Tunings::numTableNotes; ++i)
    {
        // The ratio is relative to MIDI note 0, so this gives Hz, which the lookup turns into a
        // note number; 440 Hz is stored as about 69.
        const auto frequency = tuning.getFrequencyRatio (Tunings::lowestTableNote + i) * Tunings::midiNoteZeroFrequency;
        target.notes[(size_t) i].store (frequencyToNoteTable.processSample ((float) frequency), std::memory_order_relaxed);
    }

    // The release makes the whole buffer visible to a reader that acquires this version.
    publishedVersion.store (stable + 2, std::memory_order_release);
}

// The tuning must have been built from this same scale and mapping, which is not checked here.
// Callers set retuned beforehand, because publish copies it.
void QSTuningManager::apply (Tunings::Scale newScale, Tunings::KeyboardMapping newMapping, Tunings::Tuning newTuning)
{
    scale = std::move (newScale);
    keyboardMapping = std::move (newMapping);
    tuning = newTuning;
    publish();
}

void QSTuningManager::reset()
{
    // With this false, getTunedNote returns the plain note number and ignores the table entry.
    retuned = false;
    scaleFile = juce::File();
    keyboardMappingFile = juce::File();
    a4Frequency = defaultA4Frequency;
    apply (Tunings::evenTemperament12NoteScale(), Tunings::defaultKeyboardMapping(), Tunings::Tuning());
}

void QSTuningManager::setA4Frequency (float hz)
{
    // Written as a negation so that NaN is turned away too.
    if (!(hz >= lowestA4Frequency && hz <= highestA4Frequency))
        return;

    // The scale starts on note 60 and note 69 sounds at hz. This replaces a loaded keyboard
    // mapping, so its file is forgotten below.
    auto mapping = Tunings::startScaleOnAndTuneNoteTo (60, 69, (double) hz);
    Tunings::Tuning newTuning (scale, mapping); // may raise; nothing has changed yet

    keyboardMappingFile = juce::File();

    // Returning to the default pitch does not clear the flag, as a loaded scale may still be in
    // force.
    if (hz != defaultA4Frequency)
        retuned = true;

    a4Frequency = hz;
    apply (scale, std::move (mapping), newTuning);
}

void QSTuningManager::loadScaleFile (const juce::File& file)
{
    try
    {
        auto newScale = Tunings::parseScalaScale (readTuningFile (file, "scale"));
        // Combines the new scale with the current mapping and may raise; no member has changed by
        // then, so the old tuning plays on.
        Tunings::Tuning newTuning (newScale, keyboardMapping);

        scaleFile = file;
        retuned = true;
        apply (std::move (newScale), keyboardMapping, newTuning);
    }
    catch (const Tunings::TuningError& error)
    {
        qsLogWarning ("Scale " + file.getFullPathName() + " not loaded: " + error.getMessage());
        // The caller still gets the error after it is logged.
        throw;
    }
}

void QSTuningManager::loadKeyboardMappingFile (const juce::File& file)
{
    try
    {
        auto newMapping = Tunings::parseKeyboardMapping (readTuningFile (file, "keyboard mapping"));
        // Built before any member changes, so a mapping that does not fit the current scale leaves
        // everything as it was.
        Tunings::Tuning newTuning (scale, newMapping);

        keyboardMappingFile = file;
        retuned = true;
        apply (scale, std::move (newMapping), newTuning);
    }
    catch (const Tunings::TuningError& error)
    {
        qsLogWarning ("Keyboard mapping " + file.getFullPathName() + " not loaded: " + error.getMessage());
        throw;
    }
}

// Keeps the keyboard mapping and leaves retuned alone, so a loaded mapping goes on sounding.
void QSTuningManager::resetScale()
{
    auto newScale = Tunings::evenTemperament12NoteScale();

    try
    {
        Tunings::Tuning newTuning (newScale, keyboardMapping);
        scaleFile = juce::File();
        apply (std::move (newScale), keyboardMapping, newTuning);
    }
    catch (const Tunings::TuningError& error)
    {
        // A mapping that worked with another scale always works with this one; should it not,
        // the whole tuning starts over rather than keep a scale file that no longer sounds.
        qsLogError ("Resetting the scale failed: " + error.getMessage());
        reset();
    }
}

void QSTuningManager::resetKeyboardMapping()
{
    auto newMapping = Tunings::defaultKeyboardMapping();

    try
    {
        Tunings::Tuning newTuning (scale, newMapping);
        keyboardMappingFile = juce::File();
        apply (scale, std::move (newMapping), newTuning);
    }
    catch (const Tunings::TuningError& error)
    {
        qsLogError ("Resetting the keyboard mapping failed: " + error.getMessage());
        // Falls back to the defaults for everything, so the loaded scale is dropped as well.
        reset();
    }
}

void QSTuningManager::setMTSClientEnabled (bool shouldBeEnabled)
{
    if (shouldBeEnabled == mtsClientEnabled.load())
        return;

    // Cleared before the client is deleted, so new readers skip the client branch and the wait in
    // deleteClient is only for those already in it.
    mtsClientEnabled.store (shouldBeEnabled);

    if (shouldBeEnabled)
    {
        // The constructor may already have made a client; a new one is needed after disabling has
        // deleted it.
        if (mtsClient.load() == nullptr && mtsLibrary != nullptr)
            mtsClient.store (mtsLibrary->createClient().release());
    }
    else
    {
        deleteClient();
    }
}

void QSTuningManager::deleteClient()
{
    // Owns the old client until the function returns, so it is destroyed only after the wait
    // below. A second call finds null and deletes nothing.
    std::unique_ptr<QSMTSClient> client (mtsClient.exchange (nullptr));

    // A reader that counted itself in before the exchange may still hold the old pointer; one
    // that counts itself in afterwards finds none. Reads are a few instructions long.
    while (mtsReaders.load() != 0)
        std::this_thread::yield();
}
