#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/*
    A float host parameter whose name can change after creation: the generic parameters take the
    names of the controls a preset binds them to.

    The name is read by the host on its own threads while the message thread may rename the
    parameter, so it is kept under a small lock.
*/
class QSAudioParameterFloat : public juce::AudioParameterFloat
{
public:
    QSAudioParameterFloat (const juce::ParameterID& parameterID, const juce::String& parameterName,
                           juce::NormalisableRange<float> range, float defaultValue, const juce::String& label,
                           std::function<juce::String (float value, int maximumStringLength)> valueToText,
                           std::function<float (const juce::String& text)> textToValue);

    ~QSAudioParameterFloat() override;

    /** The current name, cut to the given length. [any] */
    juce::String getName (int maximumStringLength) const override;

    /** Replaces the name when the text differs; tells no one (the caller tells the host). [message] */
    void setName (const juce::String& newName);

private:
    juce::String name;
    juce::SpinLock nameLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSAudioParameterFloat)
};
