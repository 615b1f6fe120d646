#pragma once

#include <memory>

/** One registration of this instrument with an MTS-ESP tuning master, which another program or
    plug-in may publish system-wide. Destroying the client deregisters it.

    hasMaster and getRetuningInSemitones run on the audio thread for every note start and must
    not allocate or block.
*/
class QSMTSClient
{
public:
    virtual ~QSMTSClient() = default;

    /** [audio] True while a master publishes a tuning. */
    virtual bool hasMaster() const = 0;

    /** [audio] The master's retuning of MIDI note 0..127 in semitones against 12-tone equal
        temperament at A4 = 440 Hz. */
    virtual double getRetuningInSemitones (int midiNote) const = 0;
};

/** Where MTS-ESP clients come from: the system's MTS-ESP library, or a stand-in in tests. */
class QSMTSLibrary
{
public:
    virtual ~QSMTSLibrary() = default;

    /** [any] True when the library was found and has every function a client needs. */
    virtual bool isLoaded() const = 0;

    /** [message] A new registered client, or none when the library is not loaded. */
    virtual std::unique_ptr<QSMTSClient> createClient() = 0;
};
