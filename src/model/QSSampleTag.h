#pragma once

#include "QSHeldValue.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <limits>

class QSLibraryServices;

/*
    One <tag> element of the preset's tags section: a named label that sounds and groups carry, by
    which bindings switch, level and limit whole families of sounds. The instrument keeps its tags
    in a list and everything else refers to a tag by its position in that list.

    The tag follows its element: each changed attribute is read again at once, nobody is told.
    The audio thread reads enabled, volume and polyphony while the message thread may rewrite them,
    so those are atomic; the name is read on the message thread only.
*/
class QSSampleTag : private juce::ValueTree::Listener
{
public:
    static constexpr float maximumVolume = 16.0f;

    /** Reads name, enabled, volume and polyphony, then follows the element. services (may be null)
        receives a loading message for a value that is not a finite number. [message] */
    explicit QSSampleTag (juce::ValueTree tagNode, QSLibraryServices* services = nullptr);
    ~QSSampleTag() override;

    /** [message] */
    const juce::String& getName() const noexcept { return name; }

    /** The <tag> element. [message] */
    const juce::ValueTree& getNode() const noexcept { return node; }

    /** Sounds carrying a disabled tag do not start. [any] */
    bool isEnabled() const noexcept { return QSHeldValue::heldOr (heldEnabled, enabled.load (std::memory_order_relaxed)); }

    /** Linear gain of the sounds carrying the tag, 0..16. [any] */
    float getVolume() const noexcept { return QSHeldValue::heldOr (heldVolume, volume); }

    /** Most voices that the tag's sounds may use at once; negative means no limit. [any] */
    int getPolyphony() const noexcept
    {
        const auto held = heldPolyphony.load (std::memory_order_relaxed);
        return held != noHeldPolyphony ? held : polyphony.load (std::memory_order_relaxed);
    }

    /** A note binding's value, heard from the block its note arrives in, ahead of the write to the
        element that the message thread makes; read as the element's attribute would be. [audio] */
    void holdEnabled (bool isOn) noexcept { heldEnabled.store (isOn ? 1 : 0); }
    void holdVolume (double gain) noexcept { heldVolume.store ((float) juce::jlimit (0.0, (double) maximumVolume, gain)); }
    void holdPolyphony (int voices) noexcept { heldPolyphony.store (voices == noHeldPolyphony ? voices + 1 : voices); }
    /** Once the element holds every written value. [audio] */
    void releaseHeldValues() noexcept
    {
        heldEnabled.store (-1);
        heldVolume.store (QSHeldValue::none);
        heldPolyphony.store (noHeldPolyphony);
    }

    /** Reads one attribute into its field; other names are ignored. [message] */
    void readProperty (const juce::Identifier& property);

private:
    void valueTreePropertyChanged (juce::ValueTree& changedNode, const juce::Identifier& property) override;

    juce::String name;
    std::atomic<bool> enabled { true };
    std::atomic<float> volume { 1.0f };
    std::atomic<int> polyphony { -1 };
    static constexpr int noHeldPolyphony = std::numeric_limits<int>::min();
    std::atomic<int> heldEnabled { -1 };
    std::atomic<float> heldVolume { QSHeldValue::none };
    std::atomic<int> heldPolyphony { noHeldPolyphony };
    juce::ValueTree node;
    QSLibraryServices* services = nullptr;

    JUCE_DECLARE_NON_COPYABLE (QSSampleTag)
};
