#pragma once

#include "processor/QSPitchBendModWheelState.h"
#include "ui/QSShowingWatcher.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>

/*
    The vertical mod-wheel bar beside the keyboard (controller 1, 0..1). A user move goes into the
    shared state, which queues it as a channel-1 controller message for the next block; incoming
    controller 1 reaches the bar through the state's listener, which may run on the audio thread
    and so only marks an update that the 33 ms timer applies.
*/
class QSModWheelSlider : public juce::Slider, private juce::Timer, private QSPitchBendModWheelState::Listener
{
public:
    static constexpr int timerIntervalMs = 33;

    explicit QSModWheelSlider (QSPitchBendModWheelState& state);
    ~QSModWheelSlider() override;

    void paint (juce::Graphics& g) override;

    /** Whether the update timer runs now: only while the control shows. */
    bool isTicking() const noexcept { return isTimerRunning(); }
    void valueChanged() override;

private:
    void pitchBendChanged (int, float) override { }
    void modWheelChanged (int midiChannel, float value) override;
    void timerCallback() override;

    QSPitchBendModWheelState& state;
    std::atomic<bool> pending { false };
    QSShowingWatcher showingWatcher { *this, [this] (bool showing) { showing ? startTimer (timerIntervalMs) : stopTimer(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSModWheelSlider)
};
