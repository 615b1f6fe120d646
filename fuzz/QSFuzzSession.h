#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <cstdint>
#include <memory>

class QSAudioProcessor;

/*
    What the fuzz targets share: one processor, built once per process as a host builds it, through
    whose library manager each input is opened as a user opens a file, and which then plays notes
    across the keyboard and velocity range.

    The input is written into the sample folder (QS_FUZZ_SAMPLES, which scripts/fuzz.sh fills with
    short WAV files under the names the seeds use) so that its sample references resolve and the
    sounds really load and stream. The process runs in a home folder of its own (a folder named
    after the process below QS_FUZZ_HOME, else a new temporary one), so the catalog, the settings
    and the temporary folders it writes are its own, even beside other workers.

    Beyond the sanitizers' findings, three outcomes count as faults and abort: a load that never
    completes, a document the manager accepted that leaves the loading flag set, and a sample that
    is not finite in a rendered block.
*/
class QSFuzzSession
{
public:
    /** The session of this process, made on first use. [message] */
    static QSFuzzSession& get();

    /** Opens the bytes as a file with the given extension (".sfz", ".exs", ".qspreset",
        ".qslibrary") through the library manager, waits for its load and renders notes. [message] */
    void openAndPlay (const uint8_t* data, size_t size, const char* extension);

    /** Hands the bytes to the processor as a host hands a saved state, once the start-up period
        is over, waits for the load and renders notes. [message] */
    void setStateAndPlay (const uint8_t* data, size_t size);

    /** Opens a preset of one short sine over the whole keyboard, for the targets whose input
        changes how a loaded instrument plays. [message] */
    void loadTonePreset();

    /** Writes the bytes as a sample file with the given extension (".wav", ".aif", ".flac"),
        opens a preset that plays it over the whole keyboard, waits for its load and renders
        notes. [message] */
    void playSampleFile (const uint8_t* data, size_t size, const char* extension);

    /** Writes the bytes into the sample folder under the name (with this process's id before it,
        so that workers sharing the folder do not meet). [message] */
    juce::File writeInput (const uint8_t* data, size_t size, const juce::String& name);

    /** Waits for a load the manager started; aborts when it never completes. [message] */
    void waitForLoad();

    /** Plays notes over the keyboard at three velocities; aborts on a sample that is not finite. [message] */
    void playNotes();

    /** Removes what opening an archive left in the program's temporary folder. [message] */
    void removeTemporaryFolders();

    QSAudioProcessor& getProcessor() { return *processor; }
    juce::File getSampleFolder() const { return sampleFolder; }

    /** Reports the fault on stderr and aborts, so that libFuzzer keeps the input. */
    static void fail (const char* what);

private:
    QSFuzzSession();

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    juce::File sampleFolder;
    std::unique_ptr<QSAudioProcessor> processor;
};
