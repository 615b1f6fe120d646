#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

/*
    A float host parameter whose name and range can change after creation: the generic
    parameters take the names and ranges of the controls a preset binds them to.

    Hosts read both on their own threads (the VST3 wrapper converts values on its audio thread)
    while the message thread renames and re-ranges the parameter after a preset load. The name is
    kept under a small lock. A range, once published, is never changed or freed while the
    parameter lives: setRange publishes a pointer to an equal range made before or to a new one,
    so a reader holding the old range still reads a whole one. Presets share few distinct ranges,
    so the kept ones stay few.

    The value is kept normalised, as hosts read and write it: a new range (a preset loading while
    a host state's values are already shown) never changes what the host reads back.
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

    /** The range published last. [any] */
    const juce::NormalisableRange<float>& getNormalisableRange() const override;

    /** Publishes a range of start, end and step (0: continuous) when it differs from the current
        one; the plain value is left as it is (the caller sets the value it wants). The public
        range member follows, for readers on the message thread. [message] */
    void setRange (float start, float end, float interval);

    /** The normalised value, as set last. [any] */
    float getValue() const override;
    /** The plain value in the current range; stands in for the platform's, which is not kept. [any] */
    float get() const noexcept;
    operator float() const noexcept { return get(); }
    /** Snaps the value to the current range and keeps it. [any] */
    void setValue (float newValue) override;
    /** Keeps a normalised value worked out elsewhere (from a host state's own ranges) exactly as
        it is, telling no one. [any] */
    void setValueFromState (float normalisedValue);

private:
    juce::String name;
    juce::SpinLock nameLock;

    std::vector<std::unique_ptr<const juce::NormalisableRange<float>>> publishedRanges;
    std::atomic<const juce::NormalisableRange<float>*> currentRange { nullptr };
    std::atomic<float> normalisedValue { 0.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSAudioParameterFloat)
};
