#include "QSAudioParameterFloat.h"

QSAudioParameterFloat::QSAudioParameterFloat (const juce::ParameterID& parameterID, const juce::String& parameterName,
                                              juce::NormalisableRange<float> range, float defaultValue, const juce::String& label,
                                              std::function<juce::String (float, int)> valueToText,
                                              std::function<float (const juce::String&)> textToValue) :
    juce::AudioParameterFloat (parameterID, parameterName, range, defaultValue,
                               juce::AudioParameterFloatAttributes()
                                   .withLabel (label)
                                   .withCategory (juce::AudioProcessorParameter::genericParameter)
                                   .withAutomatable (true)
                                   .withMeta (false)
                                   .withInverted (false)
                                   .withStringFromValueFunction (std::move (valueToText))
                                   .withValueFromStringFunction (std::move (textToValue))),
    name (parameterName)
{
}

QSAudioParameterFloat::~QSAudioParameterFloat() = default;

juce::String QSAudioParameterFloat::getName (int maximumStringLength) const
{
    const juce::SpinLock::ScopedLockType sl (nameLock);
    return name.substring (0, maximumStringLength);
}

void QSAudioParameterFloat::setName (const juce::String& newName)
{
    const juce::SpinLock::ScopedLockType sl (nameLock);

    if (newName != name)
        name = newName;
}
