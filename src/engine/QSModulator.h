#pragma once

#include "QSBinding.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>

class QSInstrument;

/*
    The base of every modulator: a control signal defined by one child of the preset's
    <modulators> section, whose <binding> children say where its value goes.

    A modulator set advances its modulators on the audio thread in 64-sample steps (skip, then
    getNextValue) and reads getCurrentValue at the start of every step. Attribute edits arrive on
    the message thread through the tree listener; they write atomic fields, and anything that
    changes running state (segment lengths, oscillators, smoothers, generator seeds) is only
    marked there and taken over by the audio thread at its next advance, so neither thread ever
    touches the other's state. setValueTree and setSampleRate run while the set is not processed
    (message thread, or prepareToPlay).
*/
class QSModulator : protected juce::ValueTree::Listener
{
public:
    enum class Kind
    {
        unknown,
        envelope,
        lfo,
        midiCC,
        midiVelocity,
        mpeTimbre,
        mpePressure,
        random
    };

    QSModulator (QSInstrument* instrument, Kind kind);
    ~QSModulator() override;

    /** [not while audio runs] */
    virtual void setSampleRate (double rate);
    /** [audio] */
    virtual void noteStarted();
    /** [audio] */
    virtual void noteStopped();
    /** [audio] */
    virtual void reset();
    /** Advances one sample and returns the new raw value. [audio] */
    virtual float getNextValue();
    /** The value the bindings receive, as a rule the raw value times modAmount. [audio] */
    virtual float getCurrentValue();
    /** Re-reads every attribute of the element and rebuilds the bindings. [message] */
    virtual void setValueTree (juce::ValueTree newElement);
    /** Advances without reporting. [audio] */
    virtual void skip (int numSamples);

    /** The element name of the kind ("unknown" for the base). */
    const juce::Identifier& getType() const noexcept { return type; }
    Kind getKind() const noexcept { return kind; }

    const juce::OwnedArray<QSBinding>& getBindings() const noexcept { return bindings; }
    int getNumBindings() const noexcept { return bindings.size(); }
    juce::ValueTree getElement() const { return element; }

    /** The element name of a kind. */
    static juce::Identifier getTypeName (Kind kind);

protected:
    /** Stops following the old element and follows the new one. [message] */
    void attachElement (juce::ValueTree newElement);

    /** One binding per <binding> child, in order, with the input range of the modulator's raw
        values. [message] */
    void rebuildBindings (double inputMin, double inputMax);

    /** A number attribute clamped to 0..1, the rule of every modAmount (1 when absent). [message] */
    float readAmount (const juce::ValueTree& tree, const juce::Identifier& name) const;

    /** A number attribute: the fallback when absent or not finite, the nearest bound when out of
        range; a value not taken as written gets a loading message naming it. [message] */
    double readNumberInRange (const juce::ValueTree& tree, const juce::Identifier& name, double fallback, double lowest,
                              double highest) const;

    QSInstrument* const instrument;
    juce::ValueTree element;
    juce::OwnedArray<QSBinding> bindings;

private:
    const Kind kind;
    const juce::Identifier type;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSModulator)
};
