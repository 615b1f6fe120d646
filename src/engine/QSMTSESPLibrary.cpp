/*
 * Finds an MTS-ESP library at one of the given paths, resolves four of its functions at run time
 * and wraps them in clients that turn its tuning table into semitone offsets. Construction tries
 * the paths in order until one loads. A client registers when made and deregisters when destroyed,
 * calling through the library object's function pointers, so it shares ownership of that object.
 */
#include "QSMTSESPLibrary.h"

#include "core/QSLogger.h"

#include <cmath>

class QSMTSESPLibrary::Client : public QSMTSClient
{
public:
    explicit Client (std::shared_ptr<QSMTSESPLibrary> libraryToUse) : owner (std::move (libraryToUse))
    {
        owner->registerClient();
    }

    // Runs before the owner member is released, so the deregistering call still finds the library
    // open.
    ~Client() override { owner->deregisterClient(); }

    bool hasMaster() const override { return owner->hasMaster(); }

    double getRetuningInSemitones (int midiNote) const override
    {
        const auto* table = owner->getTuningTable();

        // Checked before indexing, since the table holds 128 entries; 0.0 means no retuning.
        if (table == nullptr || midiNote < 0 || midiNote > 127)
            return 0.0;

        const auto frequency = table[midiNote];

        // The negated test also rejects NaN; a zero, negative or infinite frequency would give a
        // logarithm that is not finite.
        if (!(frequency > 0.0 && std::isfinite (frequency)))
            return 0.0;

        // Note 69 at 432 Hz gives 12 * log2 (432 / 440), about -0.32; at 440 Hz it gives 0.
        return 12.0 * std::log2 (frequency / 440.0) + 69.0 - (double) midiNote;
    }

private:
    // Keeps the library loaded for as long as a client exists.
    std::shared_ptr<QSMTSESPLibrary> owner;
};

std::shared_ptr<QSMTSESPLibrary> QSMTSESPLibrary::getShared()
{
    static std::shared_ptr<QSMTSESPLibrary> instance = std::make_shared<QSMTSESPLibrary> (getSearchLocations());
    return instance;
}

juce::Array<juce::File> QSMTSESPLibrary::getSearchLocations()
{
#if JUCE_WINDOWS
    return { juce::File::getSpecialLocation (juce::File::globalApplicationsDirectory)
                 .getChildFile ("Common Files")
                 .getChildFile ("MTS-ESP")
                 .getChildFile ("LIBMTS.dll") };
#elif JUCE_MAC
    return { juce::File ("/Library/Application Support/MTS-ESP/libMTS.dylib") };
#else
    return { juce::File ("/usr/local/lib/libMTS.so"), juce::File ("/usr/lib/libMTS.so") };
#endif
}

QSMTSESPLibrary::QSMTSESPLibrary (const juce::Array<juce::File>& candidates)
{
    for (const auto& file : candidates)
        if (tryLoad (file))
            break;
}

QSMTSESPLibrary::~QSMTSESPLibrary()
{
    unload();
}

bool QSMTSESPLibrary::tryLoad (const juce::File& file)
{
    // juce::File only holds absolute paths, but a path given as text could still name the
    // working folder; only existing regular files at full paths are opened.
    if (!juce::File::isAbsolutePath (file.getFullPathName()) || !file.existsAsFile())
        return false;

    if (!library.open (file.getFullPathName()))
    {
        qsLogWarning ("MTS-ESP library could not be loaded: " + file.getFullPathName());
        return false;
    }

    registerClient = reinterpret_cast<VoidFunction> (library.getFunction ("MTS_RegisterClient"));
    deregisterClient = reinterpret_cast<VoidFunction> (library.getFunction ("MTS_DeregisterClient"));
    hasMaster = reinterpret_cast<HasMasterFunction> (library.getFunction ("MTS_HasMaster"));
    getTuningTable = reinterpret_cast<TuningTableFunction> (library.getFunction ("MTS_GetTuningTable"));

    // All four functions or none: a partial set is cleared and the file closed, so the constructor
    // can try its next candidate.
    if (registerClient == nullptr || deregisterClient == nullptr || hasMaster == nullptr || getTuningTable == nullptr)
    {
        qsLogWarning ("MTS-ESP library lacks the functions of a client: " + file.getFullPathName());
        unload();
        return false;
    }

    loadedFile = file;
    qsLogInfo ("MTS-ESP library loaded: " + file.getFullPathName());
    return true;
}

void QSMTSESPLibrary::unload()
{
    // The pointers lead into the library's code, so they are cleared before it is closed.
    registerClient = deregisterClient = nullptr;
    hasMaster = nullptr;
    getTuningTable = nullptr;
    loadedFile = juce::File();
    library.close();
}

bool QSMTSESPLibrary::isLoaded() const
{
    // One pointer stands for all four, because tryLoad keeps them just when every one was found.
    return getTuningTable != nullptr;
}

std::unique_ptr<QSMTSClient> QSMTSESPLibrary::createClient()
{
    if (!isLoaded())
        return {};

    // shared_from_this needs a std::shared_ptr that already owns this object.
    return std::make_unique<Client> (shared_from_this());
}
