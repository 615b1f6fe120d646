/*
 * Keeps the name, range and value in members of its own, so that they can change while a host
 * reads them. setRange swaps an atomic pointer, and get and setValue each fetch it once, so one
 * conversion never mixes two ranges. As only the normalised value is stored, a new range moves the
 * plain one: 0.5 reads as 5 in 0..10 and as 50 in 0..100.
 */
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
    // The first range is published here, so currentRange is not null once construction ends and
    // getNormalisableRange can dereference it unchecked.
    publishedRanges.push_back (std::make_unique<const juce::NormalisableRange<float>> (range));
    currentRange.store (publishedRanges.back().get());
    normalisedValue.store (range.convertTo0to1 (range.snapToLegalValue (defaultValue)));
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

const juce::NormalisableRange<float>& QSAudioParameterFloat::getNormalisableRange() const
{
    // Pairs with the release store in setRange: a reader that sees the new pointer also sees the
    // finished range behind it.
    return *currentRange.load (std::memory_order_acquire);
}

void QSAudioParameterFloat::setRange (float start, float end, float interval)
{
    // setRange makes linear ranges only, so a skewed one with equal limits and step still counts
    // as different.
    const auto isSame = [&] (const juce::NormalisableRange<float>& r)
    { return r.start == start && r.end == end && r.interval == interval && r.skew == 1.0f && !r.symmetricSkew; };

    if (isSame (getNormalisableRange()))
        return;

    const juce::NormalisableRange<float>* chosen = nullptr;

    // Reusing an equal range bounds the list by the number of distinct ranges: going 0..1, 0..127,
    // 0..1 with the same step keeps two entries.
    for (const auto& published : publishedRanges)
    {
        if (isSame (*published))
        {
            chosen = published.get();
            break;
        }
    }

    if (chosen == nullptr)
    {
        // Growing the vector moves the owning pointers, not the ranges they own, so references
        // that readers already hold stay valid.
        publishedRanges.push_back (std::make_unique<const juce::NormalisableRange<float>> (start, end, interval));
        chosen = publishedRanges.back().get();
    }

    currentRange.store (chosen, std::memory_order_release);
    range = *chosen;
}

float QSAudioParameterFloat::getValue() const
{
    return normalisedValue.load (std::memory_order_relaxed);
}

float QSAudioParameterFloat::get() const noexcept
{
    const auto& current = getNormalisableRange();
    return current.snapToLegalValue (current.convertFrom0to1 (getValue()));
}

void QSAudioParameterFloat::setValue (float newValue)
{
    const auto& current = getNormalisableRange();
    // In a range of 0..10 with step 1, 0.53 becomes 5.3, snaps to 5 and is kept as 0.5.
    normalisedValue.store (
        current.convertTo0to1 (current.snapToLegalValue (current.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, newValue)))),
        std::memory_order_relaxed);
}

void QSAudioParameterFloat::setValueFromState (float newValue)
{
    // No snapping here: with that same range 0.53 stays 0.53 for getValue, while get still snaps
    // and returns 5.
    normalisedValue.store (juce::jlimit (0.0f, 1.0f, newValue), std::memory_order_relaxed);
}
