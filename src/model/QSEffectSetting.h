#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>

class QSLibraryServices;

/*
    The parameters of one <effect> element: the effect's type as a code and every parameter as a
    field, read from the element's attributes, with defaults that depend on the type.

    It is the contract between the preset and the effect processors. A processor holds a shared
    pointer to its setting, listens to it and copies what it needs whenever the setting reports a
    change. Every float parameter starts at -1, which means "not set"; after all attributes of
    the element have been read once, the type's defaults fill the parameters still unset. A later
    change of the type does not fill them again.

    The type is read before every other attribute, so that a gain effect's level means the same
    whatever order the attributes stand in.

    Threads: the setting reads and notifies on the thread that changes the tree (the message
    thread). The scalar fields are atomic because effect processors may copy them on another
    thread; irFile is read on the message thread only.
*/
class QSEffectSetting : private juce::ValueTree::Listener
{
public:
    enum Type : int
    {
        none = 0,
        chorus = 1,
        convolution = 2,
        delay = 3,
        gainEffect = 4,
        lowpass = 6,
        lowpass1Pole = 7,
        bandpass = 8,
        highpass = 9,
        phaser = 10,
        reverb = 11,
        waveFolder = 12,
        waveShaper = 13,
        peak = 14,
        notch = 15,
        pitchShiftEffect = 16
    };

    /** The type code of a "type" text, compared exactly; 0 for any other text. [any] */
    static int parseType (const juce::String& text);

    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** Called after the setting has re-read a changed attribute of its element. [message] */
        virtual void effectSettingChanged (QSEffectSetting* setting) = 0;
    };

    /** Reads every attribute of the element (the type first), fills the type's defaults and then
        follows the element. services (may be null) resolves irFile and receives loading messages
        for values that are not finite numbers. [message] */
    QSEffectSetting (QSLibraryServices* services, juce::ValueTree effectNode);
    ~QSEffectSetting() override;

    /** Stores one attribute; unknown names are ignored. [message] */
    void readProperty (const juce::Identifier& property, const juce::var& value);

    /** [any] */
    void addListener (Listener* listener);
    /** [any] */
    void removeListener (Listener* listener);

    /** The <effect> element. [message] */
    const juce::ValueTree& getNode() const noexcept { return node; }

    /** The impulse-response file as a full path; empty when the attribute names no existing file. [message] */
    const juce::String& getIrFile() const noexcept { return irFile; }

    std::atomic<int> type { none };
    std::atomic<bool> enabled { true };
    std::atomic<float> frequency { -1.0f };
    std::atomic<float> resonance { -1.0f };
    std::atomic<float> level { -1.0f };
    std::atomic<float> threshold { -1.0f };
    std::atomic<float> release { -1.0f };
    std::atomic<float> damping { -1.0f };
    std::atomic<float> roomSize { -1.0f };
    std::atomic<float> wetLevel { -1.0f };
    std::atomic<float> mix { -1.0f };
    std::atomic<float> modDepth { -1.0f };
    std::atomic<float> modRate { -1.0f };
    std::atomic<float> centerFrequency { -1.0f };
    std::atomic<float> feedback { -1.0f };
    std::atomic<float> delayTime { -1.0f };
    std::atomic<float> stereoOffset { -1.0f };
    std::atomic<int> delayTimeFormat { 0 };
    std::atomic<float> drive { -1.0f };
    std::atomic<float> outputLevel { -1.0f };
    std::atomic<float> driveBoost { -1.0f };
    std::atomic<bool> highQuality { true };
    std::atomic<float> gain { -1.0f };
    std::atomic<float> q { -1.0f };
    std::atomic<float> pitchShift { -1.0f };

private:
    void readAllProperties();
    void fillDefaultsOfType();
    void valueTreePropertyChanged (juce::ValueTree& changedNode, const juce::Identifier& property) override;

    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;
    QSLibraryServices* services = nullptr;
    juce::ValueTree node;
    juce::String irFile;

    JUCE_DECLARE_NON_COPYABLE (QSEffectSetting)
};
