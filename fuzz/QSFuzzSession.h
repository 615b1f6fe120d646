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
    sounds really load and stream. The process runs in a home folder of its own (QS_FUZZ_HOME, else
    a new temporary one), so the catalog and the settings it writes are its own.

    Beyond the sanitizers' findings, three outcomes count as faults and abort: a load that never
    completes, a document the manager accepted that leaves the loading flag set, and a sample that
    is not finite in a rendered block.
*/
class QSFuzzSession
{
public:
    /** The session of this process, made on first use. [message] */
    static QSFuzzSession& get();

    /** Opens the bytes as a file with the given extension (".sfz", ".exs", ".qspreset") through the
        library manager, waits for its load and renders notes. [message] */
    void openAndPlay (const uint8_t* data, size_t size, const char* extension);

private:
    QSFuzzSession();

    void waitForLoad();
    void playNotes();
    static void fail (const char* what);

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    juce::File sampleFolder;
    std::unique_ptr<QSAudioProcessor> processor;
};
