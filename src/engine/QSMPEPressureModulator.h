#pragma once

#include "QSMPEModulator.h"

/** The note's MPE pressure as a modulator (element <mpePressure>); pressure keeps smoothing from
    its previous value across notes, so reset leaves it alone. */
class QSMPEPressureModulator : public QSMPEModulator
{
public:
    QSMPEPressureModulator (QSInstrument* instrument, juce::ValueTree element) :
        QSMPEModulator (instrument, std::move (element), Kind::mpePressure)
    {
    }

    void reset() override { }
};
