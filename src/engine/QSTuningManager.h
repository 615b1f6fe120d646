#pragma once

#include "QSMTSClient.h"
#include "Tunings.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>

/** The processor's tuning: turns a played MIDI note into a tuned, fractional MIDI note.

    The tuning comes from an MTS-ESP master when the client is enabled and a master is present;
    otherwise from the manager's own Scala scale, keyboard mapping and A4 frequency. While the
    tuning is plain 12-tone equal temperament at 440 Hz (not retuned) a note comes back unchanged.

    The message thread changes the tuning while the audio thread asks for notes. Each change
    builds the complete table of tuned notes and publishes it into one of two fixed buffers with a
    version counter (a sequence lock over a double buffer): the reader takes the active buffer,
    reads its entry and checks that the writer has not started to overwrite that buffer since,
    which needs two publications during one read, and then simply reads again. The audio thread
    never waits and never allocates. The MTS-ESP client is used under a reader count: the message
    thread unhooks a client and waits for the count to drop before deleting it.

    A malformed scale or mapping file raises Tunings::TuningError and changes nothing: the
    previous scale, mapping, file names and tuning all stay, so what is stored matches what sounds.
*/
class QSTuningManager
{
public:
    static constexpr float defaultA4Frequency = 440.0f;
    static constexpr float lowestA4Frequency = 50.0f;
    static constexpr float highestA4Frequency = 1000.0f;

    /** The largest scale or keyboard-mapping file that is read; real ones are a few kilobytes. */
    static constexpr juce::int64 maximumFileBytes = (juce::int64) 1024 * 1024;

    /** Raised instead of a plain tuning error for a file that is not read at all: not a regular
        file (a folder, FIFO or device, whose reading could block or never end) or larger than
        maximumFileBytes. Whoever named it hears of it; the tuning does not change. */
    class FileRefused : public Tunings::TuningError
    {
    public:
        using Tunings::TuningError::TuningError;
    };

    /** [message] mtsLibrary: where MTS-ESP clients come from (none: never a master). */
    explicit QSTuningManager (std::shared_ptr<QSMTSLibrary> mtsLibrary);

    /** [message] With the system's MTS-ESP library, when installed. */
    QSTuningManager();

    /** [message] Deregisters and deletes the MTS-ESP client. */
    ~QSTuningManager();

    /** [audio] The tuned, fractional note of MIDI note n; safe while the tuning changes. */
    float getTunedNote (int note) const noexcept;

    /** [message] 12-tone equal temperament, the default mapping, A4 at 440 Hz, no files. */
    void reset();

    /** [message] Ignored unless 50 <= hz <= 1000. Replaces the keyboard mapping by a linear one
        that puts note 69 at hz and forgets the mapping file. May raise Tunings::TuningError, in
        which case nothing changes. */
    void setA4Frequency (float hz);

    /** [message] Reads and applies a Scala scale; raises Tunings::TuningError on a bad file, and
        FileRefused on one that is not read (see maximumFileBytes). */
    void loadScaleFile (const juce::File& file);

    /** [message] Reads and applies a Scala keyboard mapping; raises Tunings::TuningError on a bad
        file, and FileRefused on one that is not read (see maximumFileBytes). */
    void loadKeyboardMappingFile (const juce::File& file);

    /** [message] Back to 12-tone equal temperament; the mapping and A4 stay. */
    void resetScale();

    /** [message] Back to the default mapping; the scale and A4 stay. */
    void resetKeyboardMapping();

    /** [message] Creates the MTS-ESP client when enabling, deregisters and deletes it when
        disabling; nothing when unchanged. */
    void setMTSClientEnabled (bool shouldBeEnabled);

    /** [any] */
    bool isMTSClientEnabled() const noexcept { return mtsClientEnabled.load(); }

    /** [message] The state behind the tuning, for the tuning menu and the saved host state. */
    bool isRetuned() const noexcept { return retuned; }
    float getA4Frequency() const noexcept { return a4Frequency; }
    const juce::File& getScaleFile() const noexcept { return scaleFile; }
    const juce::File& getKeyboardMappingFile() const noexcept { return keyboardMappingFile; }
    const Tunings::Scale& getScale() const noexcept { return scale; }
    const Tunings::KeyboardMapping& getKeyboardMapping() const noexcept { return keyboardMapping; }
    const Tunings::Tuning& getTuning() const noexcept { return tuning; }

private:
    struct PublishedTuning
    {
        std::atomic<bool> retuned { false };
        std::array<std::atomic<float>, Tunings::numTableNotes> notes {};
    };

    /** Commits a new state and publishes its table for the audio thread. */
    void apply (Tunings::Scale newScale, Tunings::KeyboardMapping newMapping, Tunings::Tuning newTuning);
    void publish();
    void deleteClient();

    bool retuned = false;
    Tunings::Tuning tuning;
    Tunings::Scale scale;
    Tunings::KeyboardMapping keyboardMapping;
    juce::File scaleFile, keyboardMappingFile;
    float a4Frequency = defaultA4Frequency;

    std::shared_ptr<QSMTSLibrary> mtsLibrary;
    std::atomic<QSMTSClient*> mtsClient { nullptr };
    mutable std::atomic<int> mtsReaders { 0 };
    std::atomic<bool> mtsClientEnabled { true };

    juce::dsp::LookupTableTransform<float> frequencyToNoteTable;

    std::array<PublishedTuning, 2> published;
    std::atomic<juce::uint32> publishedVersion { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSTuningManager)
};
