#pragma once

class QSWaveTables;

/** What modulators need from the sampler that owns them: its shared wave tables (the LFO shapes)
    and its current controller values. The sampler implements it; tests stand in their own. */
class QSModulatorHost
{
public:
    virtual ~QSModulatorHost() = default;

    /** The tables live as long as the host. [any] */
    virtual const QSWaveTables& getWaveTables() const = 0;

    /** The last value 0..127 of a controller (0..127) on a MIDI channel (1..16); 0 for values
        never received. [audio] */
    virtual int getControllerValue (int channel, int number) const = 0;
};
