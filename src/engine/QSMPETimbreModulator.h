#pragma once

#include "QSMPEModulator.h"

/** The note's MPE timbre as a modulator (element <mpeTimbre>); each note takes its first timbre
    at once, without smoothing from the previous note's. */
class QSMPETimbreModulator : public QSMPEModulator
{
public:
    QSMPETimbreModulator (QSInstrument* instrument, juce::ValueTree element) :
        QSMPEModulator (instrument, std::move (element), Kind::mpeTimbre)
    {
    }

    void reset() override { forgetInput(); }
};
